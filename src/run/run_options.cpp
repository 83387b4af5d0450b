/*
 * Turns a run's options into what the shared HTTP client needs: accessFor builds the proxies,
 * header lines and login for one host, and applyRunOptions installs a request profile and a log
 * callback on the client.
 */
#include "run/run_options.h"

#include "run/app_state.h"
#include "run/window_ops.h"

namespace sitegrab::run {

http::Access accessFor(const RunOptions& options, std::string_view siteHost,
                       const http::Proxies& environment) {
    http::Access access;
    if (options.useProxies) {
        access.proxies = environment;
        if (!options.httpProxy.empty()) access.proxies.http = options.httpProxy;
        if (!options.httpsProxy.empty()) access.proxies.https = options.httpsProxy;
    }
    for (const std::string& line : options.headers) access.headers += line + "\r\n";
    // Without a user name no login is set, so a password given alone goes unused here.
    if (!options.httpUser.empty()) {
        access.user = options.httpUser;
        access.password = options.httpPassword;
        access.loginHost = std::string(siteHost);
    }
    return access;
}

void applyRunOptions(AppState& state, WindowOps& window, http::RequestProfile profile) {
    if (!profile.checkCertificates && !state.uncheckedTlsLogged) {
        state.uncheckedTlsLogged = true;
        window.appendLog("注意:不检查网站证书(--no-check-certificate)\r\n");
    }
    // An update asks again with the validators of what its copy stored.
    profile.conditional = state.earlierCopy;
    // The profile is moved away here, so the certificate check and the conditional flag above have
    // to come first.
    state.httpClient.setRequestProfile(std::move(profile));
    // The window outlives every command that fetches.
    state.httpClient.setLogNotice([&window](std::string_view line) { window.appendLog(line); });
}

}  // namespace sitegrab::run
