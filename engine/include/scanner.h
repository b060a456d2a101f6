#pragma once
// Query language scanner: turns a query's element chain into tokens.
//
// Text elements read as one stream in which every element boundary ends a token; a
// parameter element is one parameter token. The compiler derives from dbScanner<Element>
// for its element type (members next, pointer, kind (0 = text), table) and supplies error().

#include <cstdint>
#include <string>

class dbTableDescriptor;

enum dbToken {
    tknIdent,
    tknIconst,
    tknFconst,
    tknSconst,
    tknParam,
    tknLpar,
    tknRpar,
    tknLbr,
    tknRbr,
    tknDot,
    tknComma,
    tknColon,
    tknPower,
    tknAdd, // "+" and "||"
    tknSub,
    tknMul,
    tknDiv,
    // relational tokens, consecutive in this order
    tknEq,
    tknNe,
    tknGt,
    tknGe,
    tknLt,
    tknLe,
    // keywords, in registration order
    tknAll,
    tknAbs,
    tknAnd,
    tknAsc,
    tknBetween,
    tknBy,
    tknCurrent,
    tknDesc,
    tknEscape,
    tknExists,
    tknFirst,
    tknFalse,
    tknFollow,
    tknFrom,
    tknIn,
    tknIs,
    tknInteger,
    tknInsert,
    tknInto,
    tknLast,
    tknLength,
    tknLike,
    tknLower,
    tknNot,
    tknNull,
    tknOr,
    tknOrder,
    tknReal,
    tknSelect,
    tknStart,
    tknString,
    tknTable,
    tknTrue,
    tknUpper,
    tknWhere,
    tknEof,
    dbTokenCount
};

class dbScannerBase {
public:
    enum { maxStringLength = 4096, maxNameLength = 4096 };

    struct StringValue {
        char const* chars; // valid until the next scan; copy it to keep it
        int32_t length;    // characters plus the terminator
    };

    // Registers the keywords once per program (a spelling interned before keeps its tag).
    dbScannerBase();
    virtual ~dbScannerBase() = default;

    // Reports a compile error; must not return (the compilation is abandoned).
    // A negative position means "here".
    [[noreturn]] virtual void error(char const* message, int pos = -1) = 0;

    // The position an error reports: "here" is the last character read; an explicit
    // position is raised to minPosition; counted from the start of the current line.
    int errorPosition(int pos) const;

    void unget(int tkn)
    {
        token = tkn;
        pushedBack = true;
    }

    static void registerKeywords();
    static char const* tokenName(int tkn);

    int32_t position = 0;
    int32_t minPosition = 0;
    int32_t lineStart = 0;
    int token = tknEof;
    bool pushedBack = false;
    int64_t intValue = 0;
    double realValue = 0;
    StringValue stringValue = {nullptr, 0};
    char const* identifier = nullptr;
    int paramKind = 0;
    void* paramAddress = nullptr;
    dbTableDescriptor* paramTable = nullptr;

protected:
    enum { endOfText = -1 };
    // Reads the next token of one text element from `position`; endOfText at its NUL.
    int scanText(char const* text);
    void resetScanner()
    {
        position = minPosition = lineStart = 0;
        pushedBack = false;
        token = tknEof;
    }

private:
    int scanNumber(char const* text);
    int scanString(char const* text);
    int scanIdentifier(char const* text);
    std::string buffer;
};

template<class Element>
class dbScanner : public dbScannerBase {
public:
    Element const* element = nullptr;

    // Starts reading a chain at its first element.
    void start(Element const* first)
    {
        resetScanner();
        element = first;
    }

    int scan()
    {
        if (pushedBack) {
            pushedBack = false;
            return token;
        }
        while (element != nullptr) {
            if (element->kind != 0) {
                paramKind = element->kind;
                paramAddress = const_cast<void*>(static_cast<void const*>(element->pointer));
                paramTable = element->table;
                element = element->next;
                return token = tknParam;
            }
            int tkn = scanText(static_cast<char const*>(static_cast<void const*>(element->pointer)));
            if (tkn != endOfText) {
                return token = tkn;
            }
            element = element->next;
            if (element == nullptr) {
                break;
            }
            position = 0;
        }
        return token = tknEof;
    }
};
