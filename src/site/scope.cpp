#include "site/scope.h"

namespace sitegrab::site {
namespace {

// No scope option given: the rules alone decide, as they always have.
class Everything final : public Scope {
  public:
    bool followsPage(std::string_view, int) const override { return true; }
    bool admitsRequisite(std::string_view) const override { return true; }
    bool keepsFile(std::string_view) const override { return true; }
};

}  // namespace

std::unique_ptr<Scope> makeScope(ScopeOfRun) { return std::make_unique<Everything>(); }

}  // namespace sitegrab::site
