// Bringing the two sides of an inverse reference to answer each other over
// the records already stored, when a program declares the pair on tables
// whose records were written without it (or with another). Open proves the
// pair from then on, as the upkeep keeps it.
#include "class.h"
#include "database.h"
#include "storage/id_set.h"
#include "storage/row_walk.h"
#include "storage/unaligned.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {

using dbUnaligned::load;
using dbUnaligned::loadElement;

// The ids a field of record `id` names, nulls left out.
std::vector<oid_t> namedBy(dbDatabase &db, dbFieldDescriptor *fd, oid_t id)
{
    std::vector<oid_t> ids;
    const char *rec = db.getObject(id);
    if (fd->type == dbField::tpArray) {
        const dbVarPart vp = load<dbVarPart>(rec + fd->storedOffset);
        for (uint32_t i = 0; i < vp.size; i++) {
            const oid_t t = loadElement<oid_t>(rec + vp.offs, i);
            if (t != 0)
                ids.push_back(t);
        }
    } else if (const oid_t t = load<oid_t>(rec + fd->storedOffset); t != 0) {
        ids.push_back(t);
    }
    return ids;
}

uint64_t link(oid_t from, oid_t to)
{
    return uint64_t(from) << 32 | to;
}

} // namespace

void dbDatabase::mirrorInverseReferences(dbFieldDescriptor *f)
{
    dbFieldDescriptor *g = f->inverseField;
    dbFieldDescriptor *side[2] = {f, g};
    const std::vector<oid_t> rows[2] = {dbListedRows(*this, f->ownerTable->tableId),
                                        dbListedRows(*this, g->ownerTable->tableId)};
    // A link goes from one side: an element of an array, or a single reference set to null.
    auto unlink = [this](dbFieldDescriptor *fd, oid_t id, oid_t t) {
        if (fd->type == dbField::tpArray)
            dropReference(fd, id, t);
        else
            writeReference(fd, id, 0);
    };
    dbIdSet member[2] = {dbIdSet(currIndexSize), dbIdSet(currIndexSize)};
    for (int s = 0; s < 2; s++) {
        for (oid_t id : rows[s])
            member[s].claim(id);
    }
    // Links of each side: (record, id it names). What names no row of the
    // other table goes first.
    std::unordered_set<uint64_t> links[2];
    for (int s = 0; s < 2; s++) {
        for (oid_t id : rows[s]) {
            for (oid_t t : namedBy(*this, side[s], id)) {
                if (t >= currIndexSize || !member[1 - s].has(t)) {
                    setModified();
                    unlink(side[s], id, t);
                } else if (t != id) {
                    links[s].insert(link(id, t));
                }
            }
        }
    }
    // Each link of one side gains its answer on the other: an element more,
    // or a null reference set; a single reference that answers another
    // record already keeps it, and the link that can not be answered goes.
    const int sides = f == g ? 1 : 2;
    for (int s = 0; s < sides; s++) {
        dbFieldDescriptor *answer = side[1 - s];
        std::unordered_set<uint64_t> &own = links[s], &other = links[f == g ? s : 1 - s];
        // In id order, so that where two records claim one single reference
        // the outcome does not depend on the set's order: the first keeps it.
        std::vector<uint64_t> each(own.begin(), own.end());
        std::sort(each.begin(), each.end());
        for (uint64_t l : each) {
            const oid_t from = oid_t(l >> 32), to = oid_t(l);
            if (other.count(link(to, from)) != 0)
                continue;
            setModified();
            if (answer->type == dbField::tpArray) {
                appendReference(answer, to, from);
            } else if (load<oid_t>(getObject(to) + answer->storedOffset) == 0) {
                writeReference(answer, to, from);
            } else {
                unlink(side[s], from, to);
                own.erase(l);
                continue;
            }
            other.insert(link(to, from));
        }
    }
}
