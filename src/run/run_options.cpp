#include "run/run_options.h"

#include <cstdlib>

#include "http/request_parts.h"
#include "run/app_state.h"
#include "run/window_ops.h"

namespace sitegrab::run {

void applyRunOptions(AppState& state, WindowOps& window) {
    const RunOptions& options = state.options;
    http::RequestProfile profile;
    if (options.profile == LinkProfile::Web) {
        profile.browserHead = true;
        profile.userAgent = options.userAgent.empty() ? http::browserUserAgent(SITEGRAB_VERSION)
                                                      : options.userAgent;
        const char* lang = std::getenv("LANG");
        profile.acceptLanguage = http::acceptLanguageFor(lang != nullptr ? lang : "");
        profile.caFile = options.caCertificate;
        profile.checkCertificates = options.checkCertificates;
        profile.maxBytesPerSecond = options.limitRate;
        profile.wait = http::WaitPolicy{options.wait, options.randomWait};
        profile.retryBusyAnswers = true;
        if (!options.checkCertificates && !state.uncheckedTlsLogged) {
            state.uncheckedTlsLogged = true;
            window.appendLog("注意:不检查网站证书(--no-check-certificate)\r\n");
        }
    }
    state.httpClient.setRequestProfile(std::move(profile));
}

}  // namespace sitegrab::run
