// Query clauses over a date member's stamp.

#include "datetime.h"
#include "query.h"

// The clause receives the addresses of from.stamp and till.stamp rather than their values, so both
// objects must stay alive while the clause is in use.
dbQueryClause dbDateTime::betweenClause(char const* field, dbDateTime& from, dbDateTime& till)
{
    dbQueryClause clause(field, "stamp");
    clause.append(dbQueryElement::expressionText, "between");
    clause.append(dbQueryElement::int4Parameter, &from.stamp);
    clause.append(dbQueryElement::expressionText, "and");
    clause.append(dbQueryElement::int4Parameter, &till.stamp);
    return clause;
}

dbQueryClause dbDateTime::descendingClause(char const* field)
{
    dbQueryClause clause(field, "stamp");
    clause.append(dbQueryElement::expressionText, "desc");
    return clause;
}

dbQueryClause dbDateTime::ascendingClause(char const* field)
{
    // Ascending is the default order, so unlike descendingClause no ordering text is appended.
    return dbQueryClause(field, "stamp");
}
