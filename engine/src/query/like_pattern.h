#pragma once
// A LIKE pattern taken apart once, so that a scan matches each record with
// library searches instead of stepping through the pattern byte by byte. It
// decides exactly what the interpreter's LIKE decides: "%" any run of bytes,
// "_" one byte, the escape character making the next byte literal ("%" stays
// a wildcard even then), an escape character at the end matching nothing.

#include <string>
#include <vector>

class dbLikePattern {
public:
    // escape: the escape byte, or -1 (and 0) for none.
    void compile(char const* pattern, int escape);
    bool matches(char const* s) const;

private:
    // The bytes between two "%"; where `any` has a 1 the byte is a "_".
    struct Segment {
        std::string bytes;
        std::string any;
        bool hasAny = false;
    };
    std::vector<Segment> segments; // one more than the runs of "%"
    // Shapes answered by one library call: "text", "text%", "%text%".
    enum Shape { general, exact, prefix, contains, nothing };
    Shape shape = general;
    std::string text; // the literal of those shapes

    static bool matchesAt(Segment const& seg, char const* s); // s holds at least the segment's length
    static bool prefixMatches(Segment const& seg, char const* s);
    // The leftmost place at or after s where seg matches, before end when end
    // is given (else before the terminator); null when there is none.
    static char const* find(Segment const& seg, char const* s, char const* end);
};
