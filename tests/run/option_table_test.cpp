// The option table's texts: the run state's rows and the window's settings, which files written
// by earlier builds hold and must keep reading the same, and the settings as the window read them
// through Qt before the table read them.

#include "run/option_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sitegrab::run {
namespace {

using namespace std::chrono_literals;

RunOptions everyOptionChosen() {
    RunOptions options;
    options.profile = LinkProfile::Web;
    options.maxPages = 12345;
    options.jobs = 12;
    options.caCertificate = "/etc/ca.pem";
    options.checkCertificates = false;
    options.userAgent = "Bot/1 (+tab\there)";
    options.obeyRobots = false;
    options.wait = 1500ms;
    options.randomWait = true;
    options.limitRate = 1536 * 1024;
    options.maxFilesize = 0;
    options.speedLimit = 2048;
    options.convertLinks = true;
    options.adjustExtension = true;
    options.render = true;
    options.renderWait = 2500ms;
    options.renderKeepScripts = true;
    options.useProxies = false;
    options.httpProxy = "http://u@proxy:3128";
    options.httpsProxy = "socks5h://proxy:1080";
    options.headers = {"X-A: 1", "X-B: two words"};
    options.loadCookies = "/c/in.txt";
    options.saveCookies = "/c/out.txt";
    options.keepSessionCookies = true;
    options.httpUser = "ana";
    options.level = 3;
    options.noParent = true;
    options.accept = "jpg,*.png";
    options.reject = "*-thumb.*";
    options.regexType = RegexType::Pcre;
    options.acceptRegex = "/docs/\\d+";
    options.rejectRegex = "\\?sort=";
    options.includeDirectories = "/docs,/img/*";
    options.excludeDirectories = "/docs/old";
    options.spanHosts = true;
    options.domains = "example.com,cdn.example.net";
    options.excludeDomains = "ads.example.com";
    options.quota = 20 * 1024 * 1024;
    return options;
}

using Texts = std::map<std::string, std::string>;

Texts stateTexts(const RunOptions& options) {
    Texts texts;
    for (const auto& [key, value] : optionRows(options)) {
        EXPECT_TRUE(texts.emplace(key, value).second) << "written twice: " << key;
    }
    return texts;
}

Texts windowTexts(const RunOptions& options) {
    Texts texts;
    for (const auto& [key, value] : settingTexts(options)) {
        EXPECT_TRUE(texts.emplace(std::string(key), value).second) << "written twice: " << key;
    }
    return texts;
}

RunOptions fromSettings(const Texts& texts) {
    RunOptions options;
    readSettings(options, [&texts](std::string_view key) {
        const auto found = texts.find(std::string(key));
        return found == texts.end() ? std::string() : found->second;
    });
    return options;
}

// The rows a run.db of an earlier build holds, and the settings an earlier sitegrab.conf holds:
// both must read back as they were written.
TEST(OptionTable, StateRowsAndSettingsKeepTheirNamesAndTexts) {
    const struct {
        const char* name;
        RunOptions options;
        Texts state;
        Texts settings;
    } cases[] = {
        {"defaults",
         RunOptions{},
         {{"option.update", "0"},
          {"option.profile", "seed"},
          {"option.max_pages", "0"},
          {"option.jobs", "0"},
          {"option.convert_links", "0"},
          {"option.adjust_extension", "0"},
          {"option.render", "0"},
          {"option.render_wait_ms", "10000"},
          {"option.render_keep_scripts", "0"},
          {"option.ca_certificate", ""},
          {"option.check_certificates", "1"},
          {"option.user_agent", ""},
          {"option.obey_robots", "1"},
          {"option.wait_ms", "0"},
          {"option.random_wait", "0"},
          {"option.limit_rate", "0"},
          {"option.max_filesize", "1073741824"},
          {"option.speed_limit", "512"},
          {"option.http_proxy", ""},
          {"option.https_proxy", ""},
          {"option.use_proxies", "1"},
          {"option.load_cookies", ""},
          {"option.save_cookies", ""},
          {"option.keep_session_cookies", "0"},
          {"option.http_user", ""},
          {"option.password_given", "0"},
          {"option.ask_password", "0"},
          {"option.headers", ""},
          {"option.level", "0"},
          {"option.no_parent", "0"},
          {"option.accept", ""},
          {"option.reject", ""},
          {"option.regex_type", "posix"},
          {"option.accept_regex", ""},
          {"option.reject_regex", ""},
          {"option.include_directories", ""},
          {"option.exclude_directories", ""},
          {"option.span_hosts", "0"},
          {"option.domains", ""},
          {"option.exclude_domains", ""},
          {"option.quota", "0"}},
         {{"options/profile", "seed"},
          {"options/maxPages", "0"},
          {"options/convertLinks", "false"},
          {"options/adjustExtension", "false"},
          {"options/render", "false"},
          {"options/renderWait", "10"},
          {"options/renderKeepScripts", "false"},
          {"options/caCertificate", ""},
          {"options/checkCertificates", "true"},
          {"options/obeyRobots", "true"},
          {"options/wait", ""},
          {"options/randomWait", "false"},
          {"options/limitRate", ""},
          {"options/maxFilesize", "1024M"},
          {"options/speedLimit", "512"},
          {"options/userAgent", ""},
          {"options/jobs", "0"},
          {"options/httpProxy", ""},
          {"options/httpsProxy", ""},
          {"options/useProxies", "true"},
          {"options/loadCookies", ""},
          {"options/saveCookies", ""},
          {"options/keepSessionCookies", "false"},
          {"options/httpUser", ""},
          {"options/headers", ""},
          {"options/level", "0"},
          {"options/noParent", "false"},
          {"options/accept", ""},
          {"options/reject", ""},
          {"options/regexType", "posix"},
          {"options/acceptRegex", ""},
          {"options/rejectRegex", ""},
          {"options/includeDirectories", ""},
          {"options/excludeDirectories", ""},
          {"options/spanHosts", "false"},
          {"options/domains", ""},
          {"options/excludeDomains", ""},
          {"options/quota", "0"}}},
        {"every option chosen",
         everyOptionChosen(),
         {{"option.update", "0"},
          {"option.profile", "web"},
          {"option.max_pages", "12345"},
          {"option.jobs", "12"},
          {"option.convert_links", "1"},
          {"option.adjust_extension", "1"},
          {"option.render", "1"},
          {"option.render_wait_ms", "2500"},
          {"option.render_keep_scripts", "1"},
          {"option.ca_certificate", "/etc/ca.pem"},
          {"option.check_certificates", "0"},
          {"option.user_agent", "Bot/1 (+tab\there)"},
          {"option.obey_robots", "0"},
          {"option.wait_ms", "1500"},
          {"option.random_wait", "1"},
          {"option.limit_rate", "1572864"},
          {"option.max_filesize", "0"},
          {"option.speed_limit", "2048"},
          {"option.http_proxy", "http://u@proxy:3128"},
          {"option.https_proxy", "socks5h://proxy:1080"},
          {"option.use_proxies", "0"},
          {"option.load_cookies", "/c/in.txt"},
          {"option.save_cookies", "/c/out.txt"},
          {"option.keep_session_cookies", "1"},
          {"option.http_user", "ana"},
          {"option.password_given", "0"},
          {"option.ask_password", "0"},
          {"option.headers", "X-A: 1\nX-B: two words"},
          {"option.level", "3"},
          {"option.no_parent", "1"},
          {"option.accept", "jpg,*.png"},
          {"option.reject", "*-thumb.*"},
          {"option.regex_type", "pcre"},
          {"option.accept_regex", "/docs/\\d+"},
          {"option.reject_regex", "\\?sort="},
          {"option.include_directories", "/docs,/img/*"},
          {"option.exclude_directories", "/docs/old"},
          {"option.span_hosts", "1"},
          {"option.domains", "example.com,cdn.example.net"},
          {"option.exclude_domains", "ads.example.com"},
          {"option.quota", "20971520"}},
         {{"options/profile", "web"},
          {"options/maxPages", "12345"},
          {"options/convertLinks", "true"},
          {"options/adjustExtension", "true"},
          {"options/render", "true"},
          {"options/renderWait", "2.5"},
          {"options/renderKeepScripts", "true"},
          {"options/caCertificate", "/etc/ca.pem"},
          {"options/checkCertificates", "false"},
          {"options/obeyRobots", "false"},
          {"options/wait", "1.5"},
          {"options/randomWait", "true"},
          {"options/limitRate", "1536k"},
          {"options/maxFilesize", "0"},
          {"options/speedLimit", "2k"},
          {"options/userAgent", "Bot/1 (+tab\there)"},
          {"options/jobs", "12"},
          {"options/httpProxy", "http://u@proxy:3128"},
          {"options/httpsProxy", "socks5h://proxy:1080"},
          {"options/useProxies", "false"},
          {"options/loadCookies", "/c/in.txt"},
          {"options/saveCookies", "/c/out.txt"},
          {"options/keepSessionCookies", "true"},
          {"options/httpUser", "ana"},
          {"options/headers", "X-A: 1\nX-B: two words"},
          {"options/level", "3"},
          {"options/noParent", "true"},
          {"options/accept", "jpg,*.png"},
          {"options/reject", "*-thumb.*"},
          {"options/regexType", "pcre"},
          {"options/acceptRegex", "/docs/\\d+"},
          {"options/rejectRegex", "\\?sort="},
          {"options/includeDirectories", "/docs,/img/*"},
          {"options/excludeDirectories", "/docs/old"},
          {"options/spanHosts", "true"},
          {"options/domains", "example.com,cdn.example.net"},
          {"options/excludeDomains", "ads.example.com"},
          {"options/quota", "20M"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stateTexts(c.options), c.state);
        EXPECT_EQ(windowTexts(c.options), c.settings);

        RunOptions fromState;
        for (const auto& [key, value] : c.state) EXPECT_TRUE(readOption(fromState, key, value));
        EXPECT_EQ(fromState, c.options);
        EXPECT_EQ(fromSettings(c.settings), c.options);
    }
}

// The wait and the rate are kept in the settings in the largest unit that holds them whole.
TEST(OptionTable, WaitAndRateTextsReadBackToTheSameValue) {
    const struct {
        std::chrono::milliseconds wait;
        const char* waitText;
        std::int64_t rate;
        const char* rateText;
    } cases[] = {
        {0ms, "", 0, ""},
        {1ms, "0.001", 1, "1"},
        {250ms, "0.25", 1023, "1023"},
        {2000ms, "2", 1024, "1k"},
        {90000ms, "90", 3 * 1024 * 1024, "3M"},
        {86400000ms, "86400", 1024 * 1024 + 1024, "1025k"},
    };
    for (const auto& c : cases) {
        RunOptions options;
        options.wait = c.wait;
        options.limitRate = c.rate;
        const Texts texts = windowTexts(options);
        EXPECT_EQ(texts.at("options/wait"), c.waitText);
        EXPECT_EQ(texts.at("options/limitRate"), c.rateText);
        const RunOptions read = fromSettings(texts);
        EXPECT_EQ(read.wait, c.wait) << c.waitText;
        EXPECT_EQ(read.limitRate, c.rate) << c.rateText;
    }
}

// Values a hand-edited sitegrab.conf may hold, read as the window read them through Qt's
// conversions: numbers with ASCII white space and a sign around them, flags in any case, texts
// trimmed of Unicode white space; anything else keeps the default.
TEST(OptionTable, HandEditedSettingsReadAsQtReadThem) {
    const RunOptions defaults;
    auto with = [](auto change) {
        RunOptions options;
        change(options);
        return options;
    };
    const struct {
        const char* key;
        const char* text;
        RunOptions expected;
    } cases[] = {
        {"options/maxPages", " 25\t", with([](RunOptions& o) { o.maxPages = 25; })},
        {"options/maxPages", "+25", with([](RunOptions& o) { o.maxPages = 25; })},
        {"options/maxPages", "\u00a025", defaults},
        {"options/maxPages", "25 pages", defaults},
        {"options/maxPages", "0x10", defaults},
        {"options/maxPages", "9223372036854775808", defaults},
        {"options/jobs", "\n8\r", with([](RunOptions& o) { o.jobs = 8; })},
        {"options/jobs", "8.0", defaults},
        // QVariant's toInt kept the low 32 bits of a larger number.
        {"options/jobs", "4294967304", with([](RunOptions& o) { o.jobs = 8; })},
        {"options/profile", "web", with([](RunOptions& o) { o.profile = LinkProfile::Web; })},
        {"options/profile", " web", defaults},
        {"options/profile", "WEB", defaults},
        {"options/convertLinks", " TRUE ", with([](RunOptions& o) { o.convertLinks = true; })},
        {"options/convertLinks", "\u30001\u2028",
         with([](RunOptions& o) { o.convertLinks = true; })},
        {"options/checkCertificates", "False",
         with([](RunOptions& o) { o.checkCertificates = false; })},
        {"options/checkCertificates", "no", defaults},
        {"options/randomWait", "\ufefftrue", defaults},
        {"options/wait", "\u2003 2m\u00a0", with([](RunOptions& o) { o.wait = 120000ms; })},
        {"options/limitRate",
         "\u3000"
         "200K ",
         with([](RunOptions& o) { o.limitRate = 204800; })},
        {"options/userAgent", "\u00a0Bot/2 \u205f",
         with([](RunOptions& o) { o.userAgent = "Bot/2"; })},
        {"options/userAgent", "Bot/2\n", defaults},
        {"options/userAgent", "Bot/\x7f", defaults},
        {"options/userAgent", "\tBot/2\tx\t",
         with([](RunOptions& o) { o.userAgent = "Bot/2\tx"; })},
        {"options/caCertificate", " ca.pem ",
         with([](RunOptions& o) { o.caCertificate = " ca.pem "; })},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fromSettings({{c.key, c.text}}), c.expected) << c.key << " = [" << c.text << "]";
    }
}

// A state row whose value cannot be its option's refuses the state; one this build does not
// know is passed over.
TEST(OptionTable, StateRowsThatDoNotReadAreRefused) {
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
             {"option.profile", "browser"},
             {"option.profile", ""},
             {"option.max_pages", "-1"},
             {"option.max_pages", " 5"},
             {"option.wait_ms", "1.5"},
             {"option.jobs", "65"},
             {"option.jobs", "-1"},
             {"option.jobs", "4x"},
             {"option.limit_rate", ""},
             {"option.render_wait_ms", "0"},
             {"option.render_wait_ms", "ten"},
             // Past what the option holds: no number that wraps to another.
             {"option.max_pages", "9223372036854775808"},
             {"option.quota", "18446744073709551615"},
             {"option.level", "2147483648"},
             {"option.wait_ms", "9223372036854775808"},
         }) {
        RunOptions options;
        EXPECT_FALSE(readOption(options, key, value)) << key << " = " << value;
    }
    RunOptions options;
    EXPECT_TRUE(readOption(options, "option.colour", "blue"));
    EXPECT_TRUE(readOption(options, "option.convert_links", "yes"));
    EXPECT_EQ(options, RunOptions{});
}

// The password is never written: neither the login's (the state says only that there was one,
// so a resume can ask for it again) nor a proxy's (its URL is kept without it).
TEST(OptionTable, PasswordsAreNeverWritten) {
    RunOptions options;
    options.httpUser = "ana";
    options.httpPassword = "pw-secret";
    options.httpProxy = "http://pu:proxy-secret@proxy:3128";
    options.httpsProxy = "socks5://pu:proxy-secret@proxy:1080";
    for (const Texts& texts : {stateTexts(options), windowTexts(options)}) {
        for (const auto& [key, value] : texts) {
            EXPECT_EQ(value.find("secret"), std::string::npos) << key << " = " << value;
        }
    }
    const Texts state = stateTexts(options);
    EXPECT_EQ(state.at("option.password_given"), "1");
    EXPECT_EQ(state.at("option.http_proxy"), "http://pu@proxy:3128");
    EXPECT_EQ(windowTexts(options).at("options/httpsProxy"), "socks5://pu@proxy:1080");
    RunOptions resumed;
    for (const auto& [key, value] : state) EXPECT_TRUE(readOption(resumed, key, value)) << key;
    EXPECT_TRUE(resumed.passwordWanted);
    EXPECT_EQ(resumed.httpPassword, "");
    EXPECT_EQ(resumed.httpUser, "ana");
}

// Header lines and proxy URLs that cannot be (a hand-edited file, a damaged state) are left out
// of the settings and refuse the state.
TEST(OptionTable, AccessTextsThatDoNotReadAreLeftOut) {
    RunOptions fromFile = fromSettings({{"options/headers", "X-A: 1\nno colon\n\n X-B: 2 "},
                                        {"options/httpProxy", "ftp://proxy:21"},
                                        {"options/httpUser", "a:b"}});
    EXPECT_EQ(fromFile.headers, (std::vector<std::string>{"X-A: 1", "X-B: 2"}));
    EXPECT_EQ(fromFile.httpProxy, "");
    EXPECT_EQ(fromFile.httpUser, "");
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
             {"option.headers", "X-A: 1\nno colon"},
             {"option.http_proxy", "gopher://proxy"},
             {"option.http_user", "a:b"},
             {"option.password_given", "yes"},
         }) {
        RunOptions options;
        EXPECT_FALSE(readOption(options, key, value)) << key << " = " << value;
    }
}

// Keys written twice are caught where the texts are gathered above.
TEST(OptionTable, NamesAreEachOnce) {
    std::set<std::string_view> names;
    for (const OptionRow& row : optionTable()) {
        EXPECT_TRUE(names.insert(row.longName).second) << row.longName;
        if (!row.shortName.empty()) {
            EXPECT_TRUE(names.insert(row.shortName).second) << row.shortName;
        }
        EXPECT_EQ(&optionNamed(row.longName), &row);
        EXPECT_TRUE(row.help.ends_with('\n')) << row.longName;
    }
}

}  // namespace
}  // namespace sitegrab::run
