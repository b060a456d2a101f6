/*
 * Compiles a SQL-style LIKE pattern, where % matches any run of bytes and _ matches one byte, into
 * literal segments split at each run of %, then tests NUL-terminated strings against it. compile
 * must run before matches. It also picks a shape, so that literal patterns with no %, with one
 * trailing %, or with % at both ends go through strcmp, strncmp or strstr. Other patterns anchor
 * the first segment at the start and the last segment at the end, and put each middle segment at
 * its leftmost fit.
 */
#include "query/like_pattern.h"

#include <cstring>

void dbLikePattern::compile(char const* p, int escape)
{
    // Segment 0 holds the text before the first %. Each run of % appends one more segment, so a
    // pattern that ends in % leaves an empty last segment.
    segments.assign(1, Segment());
    shape = general;
    char esc = escape > 0 ? char(escape) : '\0';
    while (*p != '\0') {
        if (*p == '%') {
            // a run of "%" is one wildcard
            while (*p == '%') {
                p += 1;
            }
            segments.emplace_back();
            continue;
        }
        Segment& seg = segments.back();
        // An escaped byte is always literal, even when it is % or _, and its mask entry is zero.
        if (esc != '\0' && *p == esc) {
            if (p[1] == '\0') {
                // An escape character with nothing after it makes the pattern match no string.
                shape = nothing;
                return;
            }
            seg.bytes += p[1];
            seg.any += '\0';
            p += 2;
        } else {
            bool any = *p == '_';
            seg.bytes += *p;
            // bytes and any grow together and keep the same length. A '\1' in any marks a position
            // that accepts any byte.
            seg.any += any ? '\1' : '\0';
            seg.hasAny |= any;
            p += 1;
        }
    }
    size_t n = segments.size();
    bool literal = true;
    for (Segment const& seg : segments) {
        literal &= !seg.hasAny;
    }
    // For example, "%ab%" gives the segments "", "ab" and "", so the shape is contains with text
    // "ab". "%" alone gives prefix with empty text, which matches every string.
    if (literal && n == 1) {
        shape = exact;
        text = segments[0].bytes;
    } else if (literal && n == 2 && segments[1].bytes.empty()) {
        shape = prefix;
        text = segments[0].bytes;
    } else if (literal && n == 3 && segments[0].bytes.empty() && segments[2].bytes.empty()) {
        shape = contains;
        text = segments[1].bytes;
    }
}

bool dbLikePattern::matchesAt(Segment const& seg, char const* s)
{
    // Reads seg.bytes.size() bytes from s without checking for the terminator, so callers must
    // know that many bytes remain.
    if (!seg.hasAny) {
        return std::memcmp(s, seg.bytes.data(), seg.bytes.size()) == 0;
    }
    for (size_t i = 0; i < seg.bytes.size(); i++) {
        if (seg.any[i] == 0 && s[i] != seg.bytes[i]) {
            return false;
        }
    }
    return true;
}

bool dbLikePattern::prefixMatches(Segment const& seg, char const* s)
{
    for (size_t i = 0; i < seg.bytes.size(); i++) {
        // Stopping at the terminator keeps this check within strings that are shorter than the
        // segment.
        if (s[i] == '\0' || (seg.any[i] == 0 && s[i] != seg.bytes[i])) {
            return false;
        }
    }
    return true;
}

char const* dbLikePattern::find(Segment const& seg, char const* s, char const* end)
{
    size_t n = seg.bytes.size();
    if (end == nullptr) {
        if (!seg.hasAny) {
            return std::strstr(s, seg.bytes.c_str());
        }
        for (; *s != '\0'; s++) {
            if (prefixMatches(seg, s)) {
                return s;
            }
        }
        return nullptr;
    }
    // With an end bound, the whole segment must fit before end. This keeps a middle match out of
    // the bytes reserved for the last segment.
    if (size_t(end - s) < n) {
        return nullptr;
    }
    if (!seg.hasAny) {
        return static_cast<char const*>(memmem(s, size_t(end - s), seg.bytes.data(), n));
    }
    for (char const* last = end - n; s <= last; s++) {
        if (matchesAt(seg, s)) {
            return s;
        }
    }
    return nullptr;
}

bool dbLikePattern::matches(char const* s) const
{
    switch (shape) {
    case nothing:
        return false;
    case exact:
        return std::strcmp(s, text.c_str()) == 0;
    case prefix:
        return std::strncmp(s, text.c_str(), text.size()) == 0;
    case contains:
        return std::strstr(s, text.c_str()) != nullptr;
    case general:
        break;
    }
    Segment const& first = segments.front();
    if (segments.size() == 1) { // no "%": the whole string, byte for byte
        return prefixMatches(first, s) && s[first.bytes.size()] == '\0';
    }
    if (!prefixMatches(first, s)) {
        return false;
    }
    s += first.bytes.size();
    Segment const& last = segments.back();
    size_t middles = segments.size() - 1;
    // Taking the leftmost place for each middle part never loses a match, because a later place
    // would only leave less room for the parts after it.
    if (last.bytes.empty()) {
        // open at the end: each middle part at its leftmost place
        for (size_t i = 1; i < middles; i++) {
            s = find(segments[i], s, nullptr);
            if (s == nullptr) {
                return false;
            }
            s += segments[i].bytes.size();
        }
        return true;
    }
    size_t length = std::strlen(s);
    if (length < last.bytes.size()) {
        return false;
    }
    // For example, pattern a%b_%cd on axbyzcd leaves s at xbyzcd with length 6, so tail points at
    // cd. b_ is then searched for only in xbyz and is found at by.
    char const* tail = s + length - last.bytes.size();
    for (size_t i = 1; i < middles; i++) {
        s = find(segments[i], s, tail);
        if (s == nullptr) {
            return false;
        }
        s += segments[i].bytes.size();
    }
    return matchesAt(last, tail);
}
