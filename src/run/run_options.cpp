#include "run/run_options.h"

#include "run/app_state.h"
#include "run/window_ops.h"

namespace sitegrab::run {

void applyRunOptions(AppState& state, WindowOps& window, http::RequestProfile profile) {
    if (!profile.checkCertificates && !state.uncheckedTlsLogged) {
        state.uncheckedTlsLogged = true;
        window.appendLog("注意:不检查网站证书(--no-check-certificate)\r\n");
    }
    state.httpClient.setRequestProfile(std::move(profile));
    // The window outlives every command that fetches.
    state.httpClient.setLogNotice([&window](std::string_view line) { window.appendLog(line); });
}

}  // namespace sitegrab::run
