#include "channels/VnBoundedJson.h"

#include <vector>

namespace VnBoundedJson {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An array or object that is open where the walk is.
struct Open {
    char closer;
    // Where the text before the container holds whole values only.
    int before;
};

// The text read before the value that would pass the bound, cut where a
// value ends, with what is open there closed. An object that is not the
// document itself is kept whole or not at all: a participant is never read
// without the members that follow the cut.
QJsonDocument cutDocument(const QByteArray& text, int cut, std::vector<Open> open)
{
    while (open.size() > 1 && open.back().closer == '}') {
        cut = open.back().before;
        open.pop_back();
    }
    QByteArray kept = text.left(cut);
    for (auto container = open.rbegin(); container != open.rend(); ++container)
        kept += container->closer;
    return QJsonDocument::fromJson(kept);
}

}  // namespace

// The text is walked once, counting the values as they start (strings, keys
// among them, numbers and words, arrays and objects); nothing is built.
// Before each value of an array or member of an object (a comma, or the
// bracket that opens it) the text read so far holds whole values only: the
// last such place is where the document is cut once it holds too many.
QJsonDocument read(const QByteArray& text)
{
    std::vector<Open> open;
    int values = 0;
    int cut = 0;
    bool inString = false;
    bool escaped = false;
    bool inWord = false;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        const bool structural =
            isBlank(c) || c == '"' || c == '[' || c == ']' || c == '{' || c == '}' || c == ',' || c == ':';
        const bool starts = (!structural && !inWord) || c == '"' || c == '[' || c == '{';
        if (starts && ++values > MostJsonValues)
            return cutDocument(text, cut, std::move(open));
        inWord = !structural;
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (int(open.size()) == MostJsonDepth)
                    return QJsonDocument();
                open.push_back({c == '[' ? ']' : '}', cut});
                cut = i + 1;
                break;
            case ']':
            case '}':
                if (!open.empty())
                    open.pop_back();
                break;
            case ',':
                cut = i;
                break;
            default:
                break;
        }
    }
    return QJsonDocument::fromJson(text);
}

}  // namespace VnBoundedJson
