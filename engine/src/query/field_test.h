#pragma once
// A condition that compares one field of the current record with a value the
// whole select shares (a literal or a bound parameter): =, <>, >, >=, <, <= of
// an integer, real or string field, and LIKE on a string field. A scan decides
// it straight from the stored record, without the interpreter's tree walk and
// evaluation context; the answer is the interpreter's, byte for byte.

#include <cstddef>
#include <cstdint>

#include "query/like_pattern.h"

class dbExprNode;

class dbFieldTest {
public:
    // Whether the condition has that shape; the parameters are read now, as
    // the interpreter would read them for every record of this select.
    bool prepare(dbExprNode const* condition, size_t paramBase);
    // room: the bytes from the record to the end of the file; a string that
    // does not end inside it reads as empty, as the interpreter reads it.
    bool holds(char const* record, uint64_t room) const;

private:
    enum Family : uint8_t { integerField, realField, stringField, likeField };

    Family family = integerField;
    uint8_t relation = 0;  // 0 to 5: =, <>, >, >=, <, <=
    uint8_t fieldType = 0; // dbField::FieldTypes of the field read
    uint32_t offset = 0;   // the field's stored offset
    int64_t intValue = 0;
    double realValue = 0;
    char const* stringValue = nullptr;
    dbLikePattern pattern;

    bool integerHolds(char const* record) const;
    bool realHolds(char const* record) const;
};
