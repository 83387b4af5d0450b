// The browser's side of the DevTools pipe: however the bytes arrive, the messages are those
// between NULs, none past the bound, and each reads as a reply, an event or nothing, never a
// crash. Input: 2 control bytes (the piece size the stream arrives in, and the bound's size in
// bytes), then the stream.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "render/devtools_pipe.h"

namespace {

using namespace sitegrab;
using fuzz::fail;
using fuzz::printable;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FuzzInput input = fuzz::splitInput(data, size, 2);
    const std::size_t piece = std::size_t{input.byte(0)} % 17 + 1;
    const std::size_t bound = std::size_t{input.byte(1)} * 4;
    const std::string_view stream = input.tail(0);
    const std::string d = "piece=" + std::to_string(piece) + " bound=" + std::to_string(bound) +
                          " stream=" + printable(stream);

    // What the stream holds: each NUL-ended message, up to the first one past the bound.
    std::vector<std::string> expected;
    bool breaks = false;
    for (std::string_view rest = stream;;) {
        const std::size_t end = rest.find('\0');
        if (end == std::string_view::npos) {
            breaks = rest.size() > bound;
            break;
        }
        if (end > bound) {
            breaks = true;
            break;
        }
        expected.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }

    render::MessageSplitter splitter(bound);
    std::vector<std::string> got;
    bool whole = true;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        whole = splitter.feed(stream.substr(at, piece), [&](std::string_view m) {
            if (m.size() > bound) fail("a message past the bound", d);
            if (m.find('\0') != std::string_view::npos) fail("a message holding a NUL", d);
            got.emplace_back(m);
        }) && whole;
    }
    if (got != expected) fail("the messages differ from the stream's", d);
    if (whole == breaks) fail("the stream's break is not reported", d);

    for (const std::string& text : got) {
        const render::Message message = render::decodeMessage(text);
        if (message.kind == render::Message::Kind::Reply && !message.body.is_object()) {
            fail("a reply without an object body", d);
        }
        if (message.kind == render::Message::Kind::Broken &&
            (message.id != 0 || !message.method.empty())) {
            fail("a broken message that names a command or an event", d);
        }
    }
    return 0;
}
