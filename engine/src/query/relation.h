#pragma once
// The six comparisons of one operation family, in their operation-code order:
// =, <>, >, >=, <, <=. Shared by the interpreter and the direct field tests,
// so that both decide a comparison alike (NaN included).

template<class V>
inline bool dbRelation(int which, V a, V b)
{
    switch (which) {
    case 0: return a == b;
    case 1: return a != b;
    case 2: return a > b;
    case 3: return a >= b;
    case 4: return a < b;
    default: return a <= b;
    }
}
