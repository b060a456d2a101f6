/*
 * Turns a compact query text into a dbQuery element chain, and renders a compiled expression tree
 * back as text, so tests can state both input and output as strings. build keeps each text run
 * with keep and binds each marker to a field of the caller's Params. The query therefore points
 * into that Params object and must not outlive it. catchError is the compiler's error callback and
 * fills the Reported it is given as context.
 */
#include "compiler_support.h"

#include <cstdio>
#include <cstring>
#include <deque>

namespace qtest {

// Keeps only the details of the last error; count lets a test tell one report from several.
void catchError(void* context, int errorClass, char const* message, int position)
{
    auto* r = static_cast<Reported*>(context);
    r->errorClass = errorClass;
    r->message = message;
    r->position = position;
    r->count += 1;
}

namespace {

// Text elements need storage that outlives the query.
char const* keep(std::string const& text)
{
    // std::deque keeps references to existing elements valid on push_back, so every pointer
    // returned earlier stays usable; entries are never removed, and each call adds one.
    static std::deque<std::string> texts; // growing at the end moves none
    texts.push_back(text);
    return texts.back().c_str();
}

} // namespace

void build(dbQuery& q, char const* text, Params& p)
{
    // Clearing first lets a query be built again without keeping its old elements.
    q.reset();
    std::string piece;
    for (char const* c = text; *c != '\0'; c++) {
        if (*c != '%') {
            piece += *c;
            continue;
        }
        // Steps past the '%'. A '%' that ends the text leaves c on the terminator, which then
        // falls to the abort below.
        c += 1;
        // Pending text is flushed before a marker but not before "%%", so "a%%b" stays one text
        // element, "a%b".
        if (*c != '%' && !piece.empty()) {
            q.append(dbQueryElement::expressionText, keep(piece));
            piece.clear();
        }
        if (*c == '%') {
            piece += '%';
            continue;
        }
        using K = dbQueryElement;
        switch (*c) {
        case 'S': q.append(K::referenceParameter, &p.supplier, dbTableOf<Supplier>()); break;
        case 'P': q.append(K::referenceParameter, &p.product, dbTableOf<Product>()); break;
        case 'T': q.append(K::referenceParameter, &p.site, dbTableOf<Site>()); break;
        case 'O': q.append(K::referenceParameter, &p.po, dbTableOf<PO>()); break;
        case 'R': q.append(K::referenceParameter, &p.probe, dbTableOf<Probe>()); break;
        case 'C': q.append(K::referenceParameter, &p.contact, dbTableOf<SiteContact>()); break;
        case 'M': q.append(K::referenceParameter, &p.company, dbTableOf<Company>()); break;
        // The character buffer itself is passed here, not an address as for the other scalars.
        case 's': q.append(K::stringParameter, p.color); break;
        case 'i': q.append(K::int4Parameter, &p.number); break;
        case 'd': q.append(K::real8Parameter, &p.real); break;
        case 'b': q.append(K::boolParameter, &p.flag); break;
        case 'x': q.append(K::rawBinaryParameter, &p.key); break;
        case 'a': q.append(K::referenceArrayParameter, &p.probes, dbTableOf<Probe>()); break;
        case 'A': q.append(K::referenceArrayPointerParameter, &p.probesPointer, dbTableOf<Probe>()); break;
        // An unknown marker letter ends the test run at once.
        default: std::abort();
        }
    }
    if (!piece.empty()) {
        q.append(dbQueryElement::expressionText, keep(piece));
    }
}

std::string shape(dbExprNode const* node)
{
    if (node == nullptr) {
        return "-";
    }
    std::string s = std::to_string(node->code);
    int code = node->code;
    // Codes up to dbvmLoadSelfRawBinary are field loads. For "type=5" the result is
    // "91(21:type,74#5)": 21 falls in this range and prints its field name, and 74,
    // dbvmLoadIntConstant, prints "#5".
    if (code <= dbvmLoadSelfRawBinary) {
        s += ":";
        s += node->ref.field != nullptr ? node->ref.field->name : "?";
        if (node->ref.base != nullptr) {
            s += "(" + shape(node->ref.base) + ")";
        }
        return s;
    }
    // Parameter loads print only "$", since the bound variable's value is not part of the shape.
    if (code >= dbvmLoadVarBool && code <= dbvmLoadVarRawBinary) {
        return s + "$";
    }
    // Existence and free-variable nodes add their offset and then go on to print their operands
    // like any other node.
    switch (code) {
    case dbvmLoadIntConstant:
        return s + "#" + std::to_string(node->intConst);
    case dbvmLoadRealConstant: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "#%g", node->realConst);
        return s + buf;
    }
    case dbvmLoadStringConstant:
        return s + "'" + node->strConst.chars + "'";
    case dbvmExists:
    case dbvmVariable:
        s += "@" + std::to_string(node->offset);
        break;
    }
    int n = node->operandCount();
    if (n > 0) {
        s += "(";
        for (int i = 0; i < n; i++) {
            if (i > 0) {
                s += ",";
            }
            s += shape(node->operand[i]);
        }
        s += ")";
    }
    return s;
}

} // namespace qtest
