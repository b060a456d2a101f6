#pragma once
// The query compiler: parses a query's chain into an expression tree for one table.

#include <cstdint>

#include "expr.h"
#include "query.h"
#include "scanner.h"

// A named function that queries may call. Kinds 0 to 11 take one typed
// argument (kind mod 3: integer, real, string) and return boolean, integer,
// real or string (kind / 3); 12 to 15 take one argument of any type, 16 to 19
// two and 20 to 23 three, returning boolean, integer, real, string in turn.
struct dbUserFunction {
    enum {
        fInt2Bool, fReal2Bool, fStr2Bool,
        fInt2Int, fReal2Int, fStr2Int,
        fInt2Real, fReal2Real, fStr2Real,
        fInt2Str, fReal2Str, fStr2Str,
        fArg2Bool, fArg2Int, fArg2Real, fArg2Str,
        fArgArg2Bool, fArgArg2Int, fArgArg2Real, fArgArg2Str,
        fArgArgArg2Bool, fArgArgArg2Int, fArgArgArg2Real, fArgArgArg2Str
    };

    dbUserFunction* next;
    char const* name; // interned
    void* function;
    int kind;

    // Registers the function for the life of the object.
    dbUserFunction(char const* name, void* function, int kind);
    ~dbUserFunction();

    static dbUserFunction* find(char const* interned);
    int argumentCount() const { return kind < fArgArg2Bool ? 1 : kind < fArgArgArg2Bool ? 2 : 3; }

private:
    static dbUserFunction* list;
};

class dbDatabase;

class dbCompiler : public dbScanner<dbQueryElement> {
public:
    enum { queryError = 1 }; // error class of compile errors
    enum { maxExistsDepth = 3 };
    // Bounds both the parser's nesting and the depth of the tree it builds:
    // the parser, the interpreter and the tree's copy and release all recurse
    // along the tree, so a deeper query would exhaust the stack.
    enum { maxExpressionDepth = 1000 };

    // Where compile errors go: error class, message and position. Without a
    // handler they are written to the standard error stream as
    // "<message> in position <n>".
    typedef void (*ErrorHandler)(void* context, int errorClass, char const* message, int position);

    explicit dbCompiler(ErrorHandler handler = nullptr, void* context = nullptr);
    void setErrorHandler(ErrorHandler handler, void* context);

    // The calling thread's compiler for the database, made on first use and
    // freed with the thread's context; it reports through the database's
    // error handler. The thread must be attached to the database.
    static dbCompiler* forThread(dbDatabase* db);

    // Compiles the query for the table; false after a reported error, and
    // then the query holds no tree.
    bool compile(dbTableDescriptor* table, dbQuery& query);

    [[noreturn]] void error(char const* message, int pos = -1) override;

private:
    struct Binding {
        Binding* next;
        char const* name;
        bool used;
        int level;
    };

    ErrorHandler handler;
    void* handlerContext;

    dbTableDescriptor* table = nullptr;
    Binding* bindings = nullptr;
    int existsDepth = 0;
    int nesting = 0; // parser recursions open
    bool whereSkipped = false;
    int lex = tknEof;

    dbOrderComponent* orderList = nullptr;
    dbOrderComponent** orderTail = &orderList;
    dbFollowComponent* followList = nullptr;
    uint8_t startKind = dbCompiledQuery::noStart;
    void const* startVariable = nullptr;

    void report(char const* message, int position);

    // One level of the parser's recursion, refused beyond the bound.
    class Nesting {
    public:
        explicit Nesting(dbCompiler& compiler);
        ~Nesting() { compiler.nesting -= 1; }
        Nesting(Nesting const&) = delete;
        Nesting& operator=(Nesting const&) = delete;

    private:
        dbCompiler& compiler;
    };
    // The expression, or a compile error when its tree is too deep.
    dbExprNode* bounded(dbExprNode* expr);

    dbExprNode* disjunction();
    dbExprNode* conjunction();
    dbExprNode* comparison();
    dbExprNode* addition();
    dbExprNode* multiplication();
    dbExprNode* power();
    dbExprNode* userOperator();
    dbExprNode* term();
    dbExprNode* primary();
    dbExprNode* path(dbExprNode* expr, dbTableDescriptor* refTable, dbFieldDescriptor* fd);
    dbExprNode* existsClause();
    dbExprNode* function(int tkn);
    dbExprNode* userFunction(dbUserFunction* f);

    dbExprNode* relation(int tkn, dbExprNode* left, dbExprNode* right, int leftPos, int rightPos);
    dbExprNode* between(dbExprNode* value, int valuePos);
    dbExprNode* like(dbExprNode* value);
    dbExprNode* in(dbExprNode* value, int valuePos);
    dbExprNode* inList(dbExprNode* value, dbExprNode* list);
    dbExprNode* isNull(dbExprNode* value, int valuePos);
    dbExprNode* arithmetic(int tkn, dbExprNode* left, dbExprNode* right, int pos);
    dbExprNode* rawComparison(int cop, dbExprNode* left, dbExprNode* right, dbExprNode* third, int pos);

    void startFollow();
    void orderBy();
    void releaseParts();

    static dbExprNode* toReal(dbExprNode* expr);
    static dbExprNode* toReference(dbExprNode* expr);
};
