#pragma once

// A client channel of kind Base that records what it would send and report
// instead of passing it to a protocol machine. Subclasses add the callbacks,
// each appending one line to `calls`, so a test compares whole sequences.

#include "protocol/types.h"
#include "tests/support/bytes.h"

#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

template <class Base>
class RecordingChannel : public Base {
public:
    using Base::Base;

    void sendBytes(std::vector<char> frame) override { sent.push_back(toHex(frame)); }
    void handleError(std::string text, Protocol::Byte code) override
    {
        errors.push_back(text + " / " + std::to_string(code));
    }

    // One frame body (message id and fields), written as hex.
    void feed(const std::string& hexBody) { this->handleBytes(hex(hexBody)); }

    std::vector<std::string> sent;
    std::vector<std::string> errors;
    std::vector<std::string> calls;
};

// Readable forms of decoded values for the recorded lines.
inline std::string show(const std::string& text)
{
    return '"' + text + '"';
}
inline std::string show(const std::vector<char>& blob)
{
    return '<' + toHex(blob) + '>';
}
// An item of a packed list: blobs and strings look alike there, so a
// channel's recorder says which it is with showBlob or showString.
inline std::string showBlob(std::string_view blob)
{
    return '<' + toHex(blob) + '>';
}
inline std::string showString(std::string_view text)
{
    return '"' + std::string(text) + '"';
}
inline std::string show(unsigned long number)
{
    return std::to_string(number);
}

// A list of items, each shown by `showItem`.
template <class Items, class Show>
std::string showList(const Items& items, Show&& showItem)
{
    std::string out = "[";
    for (const auto& item : items) {
        if (out.size() > 1)
            out += ", ";
        out += showItem(item);
    }
    return out + "]";
}

template <class Items>
std::string showList(const Items& items)
{
    return showList(items, [](const auto& item) { return show(item); });
}

// The same of a packed list of blobs or of strings.
template <class Items>
std::string showBlobs(const Items& items)
{
    return showList(items, showBlob);
}
template <class Items>
std::string showStrings(const Items& items)
{
    return showList(items, showString);
}

}  // namespace TestSupport
