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

// The name and value scans go sixteen bytes at a time: every length and every place of a byte
// that matters, on both sides of a block's edge, must read as the byte-by-byte states read it.
std::string expectedName(std::string_view raw) {
    std::string out;
    for (const char c : raw) {
        if (c == '\0')
            out += "\xEF\xBF\xBD";
        else
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return out;
}

struct OneTag {
    std::size_t count = 0;
    SeenTag tag;
};

OneTag tokenizeOne(const std::string& input) {
    RecordingSink sink(input);
    tokenizeHtml(input, sink);
    OneTag result;
    result.count = sink.tags.size();
    if (!sink.tags.empty()) result.tag = sink.tags.front();
    return result;
}

TEST(TokenizerBlocks, NamesOfEveryLengthWithAByteOfNoteAnywhere) {
    // Upper-case letters and NUL change the name; the bytes next to 'A'..'Z', a control byte
    // that is not whitespace and non-ASCII bytes are kept as they are.
    const std::string notable[] = {"Q",    "A",    "Z",    "@",    "[", std::string(1, '\0'),
                                   "\x01", "\x0b", "\x7f", "\xc3", "-"};
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t at = 1; at < length; ++at) {
            for (const std::string& byte : notable) {
                std::string name(length, 'b');
                name.replace(at, 1, byte);
                const std::string input = "xx<a" + name + " d" + name + "=v>";
                const OneTag seen = tokenizeOne(input);
                ASSERT_EQ(seen.count, 1U) << testing::PrintToString(input);
                const SeenTag expected{"a" + expectedName(name), {{"d" + expectedName(name), "v"}}};
                EXPECT_EQ(seen.tag, expected) << testing::PrintToString(input);
            }
        }
    }
}

TEST(TokenizerBlocks, EveryNameEndingStopsANameOfEveryLength) {
    const char tagEnds[] = {' ', '\t', '\n', '\f', '\r', '/', '>'};
    for (std::size_t length = 1; length <= 40; ++length) {
        const std::string name(length, 'n');
        for (const char end : tagEnds) {
            const std::string input = "<" + name + end + ">";
            const OneTag seen = tokenizeOne(input);
            ASSERT_EQ(seen.count, 1U) << testing::PrintToString(input);
            EXPECT_EQ(seen.tag, (SeenTag{name, {}})) << testing::PrintToString(input);
        }
        // An attribute name also ends at '='; after whitespace, '=' still brings its value.
        for (const std::string end : {"=", " =", "\t= ", "\r\n="}) {
            const std::string input = "<p " + name + end + "x>";
            const OneTag seen = tokenizeOne(input);
            ASSERT_EQ(seen.count, 1U) << testing::PrintToString(input);
            EXPECT_EQ(seen.tag, (SeenTag{"p", {{name, "x"}}})) << testing::PrintToString(input);
        }
    }
}

TEST(TokenizerBlocks, QuotedValuesAndTextOfEveryLength) {
    for (std::size_t length = 0; length <= 40; ++length) {
        for (const char quote : {'"', '\''}) {
            const char other = quote == '"' ? '\'' : '"';
            std::string value(length, 'v');
            if (length > 0) value[length / 2] = other;  // the other quote does not end it
            if (length > 2) value[1] = '>';             // nor does '>'
            const std::string text(length, 't');
            const std::string input =
                text + "<p title=" + quote + value + quote + "><em class=" + quote + quote + ">";
            RecordingSink sink(input);
            tokenizeHtml(input, sink);
            const std::vector<SeenTag> expected = {{"p", {{"title", value}}},
                                                   {"em", {{"class", ""}}}};
            EXPECT_EQ(sink.tags, expected) << testing::PrintToString(input);
        }
    }
}

TEST(TokenizerBlocks, ATagCutOffAnywhereIsDropped) {
    // eof-in-tag at every byte, inside long names, values and the whitespace between them.
    const std::string whole =
        "<abcdefghijklmnopqrstuvwxyzABCD  data-somewhat-long-name=\"0123456789abcdefghij\" "
        "other='x' bare=unquoted-value-of-some-length/>";
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const OneTag seen = tokenizeOne(whole.substr(0, cut));
        EXPECT_EQ(seen.count, 0U) << "cut at " << cut;
    }
    const OneTag seen = tokenizeOne(whole);
    ASSERT_EQ(seen.count, 1U);
    EXPECT_EQ(seen.tag.name, "abcdefghijklmnopqrstuvwxyzabcd");
    EXPECT_EQ(seen.tag.attributes.size(), 3U);
}

TEST(NeedsDecoding, FindsAnAmpersandCarriageReturnOrNulAnywhere) {
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string plain(length, 'u');
        EXPECT_FALSE(needsDecoding(plain)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            for (const char c : {'&', '\r', '\0'}) {
                std::string raw = plain;
                raw[at] = c;
                EXPECT_TRUE(needsDecoding(raw)) << testing::PrintToString(raw);
            }
            std::string nearMisses = plain;
            nearMisses[at] = static_cast<char>(at % 2 == 0 ? '\n' : '\x80');
            EXPECT_FALSE(needsDecoding(nearMisses)) << testing::PrintToString(nearMisses);
        }
    }
}

}  // namespace
}  // namespace sitegrab::web
