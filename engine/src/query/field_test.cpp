/*
 * Gives a fast path for conditions of the form field-relation-value on the current record. prepare
 * inspects the compiled condition once per select. It accepts only a self field load of an
 * integer, real or string field compared with a literal or a bound parameter; it reads that value
 * immediately and records the relation and the field's type and offset. holds then reads the field
 * straight from the stored bytes and applies the same relation. The helpers read literals,
 * parameters and stored strings the way the interpreter does, including its empty-string
 * substitutions, so both paths give the same answer. holds is valid only after prepare returned
 * true, since a rejected condition can leave the fields partly set.
 */
#include "query/field_test.h"

#include <cstring>

#include "class.h"
#include "expr.h"
#include "query/relation.h"
#include "storage/unaligned.h"

namespace {

using N = dbExprNode;

using dbUnaligned::load;

// Computes the parameter's address as the node's var shifted by the select's parameter base, the
// same address paramAddress computes in the interpreter.
char const* parameter(N const* e, size_t paramBase)
{
    return static_cast<char const*>(e->var) + paramBase;
}

// The value of a literal or parameter operand of the family, as the
// interpreter loads it; false for any other operand.
bool integerOperand(N const* e, size_t paramBase, int64_t& v)
{
    // Int1 parameters are sign-extended from one byte, and the wider ones are read with unaligned
    // loads.
    switch (e->code) {
    case dbvmLoadIntConstant: v = e->intConst; return true;
    case dbvmLoadVarInt1: v = int8_t(*parameter(e, paramBase)); return true;
    case dbvmLoadVarInt2: v = load<int16_t>(parameter(e, paramBase)); return true;
    case dbvmLoadVarInt4: v = load<int32_t>(parameter(e, paramBase)); return true;
    case dbvmLoadVarInt8: v = load<int64_t>(parameter(e, paramBase)); return true;
    default: return false;
    }
}

// Float parameters are widened to double, as the interpreter's fvalue holds them.
bool realOperand(N const* e, size_t paramBase, double& v)
{
    switch (e->code) {
    case dbvmLoadRealConstant: v = e->realConst; return true;
    case dbvmLoadVarReal4: v = load<float>(parameter(e, paramBase)); return true;
    case dbvmLoadVarReal8: v = load<double>(parameter(e, paramBase)); return true;
    default: return false;
    }
}

// A null string-pointer parameter reads as empty, as loadParameter gives it.
bool stringOperand(N const* e, size_t paramBase, char const*& v)
{
    switch (e->code) {
    case dbvmLoadStringConstant: v = e->strConst.chars; return true;
    case dbvmLoadVarString: v = parameter(e, paramBase); return true;
    case dbvmLoadVarStringPtr:
        v = load<char const*>(parameter(e, paramBase));
        if (v == nullptr) {
            v = "";
        }
        return true;
    default: return false;
    }
}

// The characters of a stored string field, as a field load finds them.
inline char const* storedString(char const* record, uint32_t offset, uint64_t room)
{
    // The dbVarPart at offset gives the data's position relative to the record and its size
    // counting the terminator. Data past room, a size of 0 or a missing terminator all give "".
    // For example, offs 40 and size 6 with room 44 reads as empty.
    dbVarPart v = load<dbVarPart>(record + offset);
    char const* s = record + v.offs;
    if (uint64_t(v.offs) + v.size > room || v.size == 0 || s[v.size - 1] != '\0') {
        return "";
    }
    return s;
}

} // namespace

bool dbFieldTest::prepare(dbExprNode const* n, size_t paramBase)
{
    int code = n->code;
    // Only codes with two or three operands can compare a field with a value; unary codes are
    // rejected.
    if (N::operandCountOf[code] < 2) {
        return false;
    }
    N const* field = n->operand[0];
    N const* value = n->operand[1];
    int fieldCode = field->code;
    // The left operand must read a field of the current record directly. This range excludes array
    // fields, raw binary fields and loads over a base.
    if (fieldCode < dbvmLoadSelfBool || fieldCode > dbvmLoadSelfReference) {
        return false;
    }
    // The self load codes follow the dbField type order, so the difference is the field's dbField
    // type.
    fieldType = uint8_t(fieldCode - dbvmLoadSelfBool);
    offset = field->offset;
    // The opcode's distance from dbvmEqInt is the relation number, 0 to 5.
    if (code >= dbvmEqInt && code <= dbvmLeInt) {
        if (fieldType < dbField::tpInt1 || fieldType > dbField::tpInt8) {
            return false;
        }
        family = integerField;
        relation = uint8_t(code - dbvmEqInt);
        // Fails when the right side is another field or an expression, which leaves the condition
        // to the interpreter.
        return integerOperand(value, paramBase, intValue);
    }
    if (code >= dbvmEqReal && code <= dbvmLeReal) {
        if (fieldType != dbField::tpReal4 && fieldType != dbField::tpReal8) {
            return false;
        }
        family = realField;
        relation = uint8_t(code - dbvmEqReal);
        return realOperand(value, paramBase, realValue);
    }
    // From here on only string fields qualify, for the string relations and LIKE.
    if (fieldType != dbField::tpString) {
        return false;
    }
    if (code >= dbvmEqString && code <= dbvmLeString) {
        family = stringField;
        relation = uint8_t(code - dbvmEqString);
        return stringOperand(value, paramBase, stringValue);
    }
    if (code == dbvmLike || code == dbvmLikeEsc) {
        char const* p;
        if (!stringOperand(value, paramBase, p)) {
            return false;
        }
        // -1 stands for no escape character.
        int escape = -1;
        if (code == dbvmLikeEsc) {
            N const* e = n->operand[2];
            // Only a literal escape is accepted, and its first byte, read as unsigned, is used.
            if (e->code != dbvmLoadStringConstant) {
                return false;
            }
            escape = uint8_t(e->strConst.chars[0]);
        }
        family = likeField;
        // The pattern is compiled once here and reused for every record.
        pattern.compile(p, escape);
        return true;
    }
    return false;
}

// Int1 fields are sign-extended. Any fieldType other than Int1, Int2 or Int4 is read as 8 bytes,
// and prepare limits that case to Int8.
bool dbFieldTest::integerHolds(char const* record) const
{
    char const* p = record + offset;
    int64_t v;
    switch (fieldType) {
    case dbField::tpInt1: v = int8_t(*p); break;
    case dbField::tpInt2: v = load<int16_t>(p); break;
    case dbField::tpInt4: v = load<int32_t>(p); break;
    default: v = load<int64_t>(p); break;
    }
    return dbRelation(relation, v, intValue);
}

bool dbFieldTest::realHolds(char const* record) const
{
    char const* p = record + offset;
    // Real4 fields are widened to double before comparing, as the interpreter loads them.
    double v = fieldType == dbField::tpReal4 ? double(load<float>(p)) : load<double>(p);
    return dbRelation(relation, v, realValue);
}

// room bounds only the string reads; the integer and real paths read fixed-width fields at offset
// without it.
bool dbFieldTest::holds(char const* record, uint64_t room) const
{
    switch (family) {
    case integerField:
        return integerHolds(record);
    case realField:
        return realHolds(record);
    case stringField:
        // The strcmp result is tested against 0 by the relation, just as the interpreter compares
        // strings.
        return dbRelation(relation, std::strcmp(storedString(record, offset, room), stringValue), 0);
    default:
        // Only likeField reaches this branch.
        return pattern.matches(storedString(record, offset, room));
    }
}
