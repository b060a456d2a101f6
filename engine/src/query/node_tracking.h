#pragma once
// Records the nodes made while one query compiles, so that a compile that
// fails can give back exactly the nodes it still holds.

#include <unordered_set>

class dbExprNode;

struct dbNodeTracking {
    std::unordered_set<dbExprNode*> live;

    dbNodeTracking();
    ~dbNodeTracking(); // stops tracking; frees nothing
    // Returns every node still alive to the pool, without following operands.
    void releaseAll();

    static dbNodeTracking* current();
};
