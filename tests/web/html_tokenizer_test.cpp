// The tokenizer against html5lib's tokenizer suites: the start tags of every case, with their
// attributes (names lower-cased, values decoded, the first of a duplicate kept), and the text of
// the cases that are only character references.
//
// Skipped: cases starting in the CDATA section state (only foreign content reaches it, and the
// link scan reads foreign content as HTML); doubleEscaped cases (none in the files used here).
// Other initial states run with the tree builder's text switch off, as the suite expects.
#include "web/html_tokenizer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "web/char_refs.h"

namespace sitegrab::web {
namespace {

using Attributes = std::map<std::string, std::string>;

struct SeenTag {
    std::string name;
    Attributes attributes;
    bool operator==(const SeenTag&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SeenTag& tag) {
    out << '<' << tag.name;
    for (const auto& [name, value] : tag.attributes) out << ' ' << name << "=\"" << value << '"';
    return out << '>';
}

class RecordingSink final : public TokenSink {
  public:
    explicit RecordingSink(std::string_view input) : input_(input) {}
    void onStartTag(const StartTag& tag) override {
        SeenTag seen{std::string(tag.name), {}};
        for (const TagAttribute& attribute : tag.attributes) {
            const bool fresh =
                seen.attributes.emplace(attribute.name, attributeValue(input_, attribute)).second;
            EXPECT_TRUE(fresh) << "duplicate attribute reported: " << attribute.name;
        }
        tags.push_back(std::move(seen));
    }
    void onRawText(std::string_view, std::size_t, std::size_t) override {}
    std::vector<SeenTag> tags;

  private:
    std::string_view input_;
};

nlohmann::json loadSuite(const std::string& file) {
    std::ifstream in(std::string(SITEGRAB_TEST_DATA_DIR) + "/html5lib-tokenizer/" + file);
    EXPECT_TRUE(in) << file;
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

bool initialStateOf(const std::string& name, InitialState& state) {
    static const std::map<std::string, InitialState> states = {
        {"Data state", InitialState::Data},
        {"RCDATA state", InitialState::Rcdata},
        {"RAWTEXT state", InitialState::Rawtext},
        {"Script data state", InitialState::ScriptData},
        {"PLAINTEXT state", InitialState::Plaintext}};
    const auto found = states.find(name);
    if (found == states.end()) return false;
    state = found->second;
    return true;
}

class Html5libSuite : public testing::TestWithParam<const char*> {};

TEST_P(Html5libSuite, StartTagsAndAttributesMatch) {
    const nlohmann::json suite = loadSuite(GetParam());
    int checked = 0;
    for (const auto& test : suite["tests"]) {
        if (test.value("doubleEscaped", false)) continue;
        const std::string input = test["input"];
        std::vector<SeenTag> expected;
        std::string characters;
        for (const auto& token : test["output"]) {
            if (token[0] == "StartTag") {
                SeenTag tag{token[1], {}};
                for (const auto& [name, value] : token[2].items()) tag.attributes[name] = value;
                expected.push_back(std::move(tag));
            } else if (token[0] == "Character") {
                characters += token[1].get<std::string>();
            }
        }
        const std::vector<std::string> states =
            test.contains("initialStates") ? test["initialStates"].get<std::vector<std::string>>()
                                           : std::vector<std::string>{"Data state"};
        for (const std::string& stateName : states) {
            TokenizerOptions options;
            if (!initialStateOf(stateName, options.initialState)) continue;
            options.lastStartTag = test.value("lastStartTag", "");
            options.switchTextStates = false;
            RecordingSink sink(input);
            tokenizeHtml(input, sink, options);
            EXPECT_EQ(sink.tags, expected)
                << test["description"] << " in " << stateName << "\ninput: " << input;
            ++checked;
        }
        // Cases that are text and references only check the decoder in text. NUL is left out:
        // text in the data state keeps it, the decoder (made for attribute values) does not.
        const bool textOnly = !test.contains("initialStates") &&
                              input.find_first_of(std::string("<\0", 2)) == std::string::npos;
        if (textOnly) {
            EXPECT_EQ(decodeReferences(input, ReferenceContext::Text), characters)
                << test["description"] << "\ninput: " << input;
        }
    }
    EXPECT_GT(checked, 0) << "no case of " << GetParam() << " was run";
}

INSTANTIATE_TEST_SUITE_P(Html5lib, Html5libSuite,
                         testing::Values("test1.test", "test2.test", "test3.test", "test4.test",
                                         "entities.test", "namedEntities.test",
                                         "numericEntities.test", "contentModelFlags.test",
                                         "escapeFlag.test"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             return name;
                         });

}  // namespace
}  // namespace sitegrab::web
