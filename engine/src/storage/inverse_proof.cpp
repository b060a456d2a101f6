// Pairs of inverse references found in the stored definitions, their links
// gathered from the rows, and each side proven against the other.
#include "storage/inverse_proof.h"

#include <algorithm>
#include <iterator>

#include "database.h"
#include "storage/unaligned.h"

namespace {

// "Database file was corrupted: Book.shelf of record 8417 names 9065, ..."
std::string linkText(std::string_view table, std::string_view field, uint32_t from, uint32_t to)
{
    // Every open error of the proof starts with this text; the caller adds why the link fails.
    return "Database file was corrupted: " + std::string(table) + "." + std::string(field) + " of record " +
           std::to_string(from) + " names " + std::to_string(to);
}

// The links as a set, each turned around when `reversed`, links of a row to
// itself left out.
std::vector<uint64_t> linkSet(const std::vector<uint64_t> &links, bool reversed)
{
    std::vector<uint64_t> set;
    set.reserve(links.size());
    for (uint64_t l : links) {
        const uint32_t from = uint32_t(l >> 32), to = uint32_t(l);
        // A self-link is left out whichever way it is read, so a row naming itself is never
        // counted as unanswered.
        if (from != to)
            set.push_back(reversed ? uint64_t(to) << 32 | from : l);
    }
    // Sorting and then dropping runs makes duplicate links count once, and gives the sorted ranges
    // that set_symmetric_difference needs; e.g. links (5,9),(5,9),(3,3) give {(5,9)}, or {(9,5)}
    // when reversed.
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    return set;
}

} // namespace

dbInverseProof::dbInverseProof(const std::vector<std::string_view> &names, const std::vector<dbStoredLayout> &layouts,
                               oid_t used)
    : used(used), tables(names.size())
{
    auto tableNamed = [&](std::string_view name) -> size_t {
        const auto it = std::find(names.begin(), names.end(), name);
        // Gives names.size() when no table has the name, which the caller takes as a target
        // outside the file.
        return size_t(it - names.begin());
    };
    // Each field of a pair found from its own side; the pair is taken once,
    // from the side that comes first.
    std::vector<std::vector<int>> fieldOf(names.size());
    for (size_t k = 0; k < names.size(); k++)
        fieldOf[k].assign(layouts[k].references().size(), -1);
    // Registers a field on first use only, so a field that is its own inverse, or that is met from
    // both sides, gets one Field and has its links gathered once.
    auto fieldIndex = [&](size_t k, size_t r) {
        if (fieldOf[k][r] < 0) {
            const dbStoredLayout::Reference &ref = layouts[k].references()[r];
            fieldOf[k][r] = int(fields.size());
            fields.push_back({names[k], ref.name, ref.slot, ref.array, {}});
            tables[k].fields.push_back(uint32_t(fieldOf[k][r]));
        }
        return uint32_t(fieldOf[k][r]);
    };
    for (size_t k = 0; k < names.size(); k++) {
        const std::vector<dbStoredLayout::Reference> &refs = layouts[k].references();
        for (size_t r = 0; r < refs.size(); r++) {
            if (refs[r].inverse.empty())
                continue;
            const size_t t = tableNamed(refs[r].target);
            if (t == names.size())
                continue;
            const std::vector<dbStoredLayout::Reference> &other = layouts[t].references();
            for (size_t g = 0; g < other.size(); g++) {
                // Both definitions must name each other. A pair is taken only when t > k, or when
                // t == k and g >= r. For example, reference 4 of table 0 paired with reference 1
                // of table 2 is taken from k = 0 and skipped from k = 2. With g == r, the field is
                // its own inverse.
                if (other[g].name != refs[r].inverse || other[g].inverse != refs[r].name ||
                    other[g].target != names[k] || (t == k && g < r) || (t < k))
                    continue;
                pairs.push_back({{uint32_t(k), uint32_t(t)}, {fieldIndex(k, r), fieldIndex(t, g)}});
                tables[k].target = tables[t].target = true;
            }
        }
    }
    // Only tables that a pair names get an id set sized to `used`; the others keep the empty one.
    for (Table &t : tables) {
        if (t.target)
            t.rows = dbIdSet(used);
    }
}

void dbInverseProof::row(size_t k, oid_t id, const uint8_t *record)
{
    Table &t = tables[k];
    if (t.target)
        t.rows.claim(id);
    for (uint32_t i : t.fields) {
        Field &f = fields[i];
        if (!f.array) {
            const oid_t to = dbUnaligned::load<oid_t>(record + f.slot);
            // A zero id is a null reference and makes no link.
            if (to != 0)
                f.links.push_back(uint64_t(id) << 32 | to);
            continue;
        }
        // The array's size and offset are read from the slot; the offset counts from the record's
        // start and elements are loaded unaligned.
        const dbVarPart vp = dbUnaligned::load<dbVarPart>(record + f.slot);
        for (uint32_t e = 0; e < vp.size; e++) {
            const oid_t to = dbUnaligned::loadElement<oid_t>(record + vp.offs, e);
            if (to != 0)
                f.links.push_back(uint64_t(id) << 32 | to);
        }
    }
}

std::string dbInverseProof::linksNameRows(const Field &f, const Table &target, std::string_view targetName) const
{
    for (uint64_t l : f.links) {
        const oid_t to = oid_t(l);
        // The bound is tested first, since the id set only covers ids below `used`.
        if (to >= used || !target.rows.has(to))
            return linkText(f.table, f.name, uint32_t(l >> 32), to) + ", which is no row of " + std::string(targetName);
    }
    return {};
}

std::string dbInverseProof::prove() const
{
    for (const Pair &p : pairs) {
        const Field &f = fields[p.field[0]], &g = fields[p.field[1]];
        const Table &a = tables[p.table[0]], &b = tables[p.table[1]];
        // Ids that name no row are reported before any mirror mismatch.
        std::string err = linksNameRows(f, b, g.table);
        if (err.empty())
            err = linksNameRows(g, a, f.table);
        if (!err.empty())
            return err;
        // Each link of f, and each of g turned around, in one set.
        const std::vector<uint64_t> of = linkSet(f.links, false), og = linkSet(g.links, true);
        std::vector<uint64_t> unanswered;
        // Holds the links of f that g does not answer, and those of g that f does not. When f and
        // g are one field, this checks that its links are symmetric.
        std::set_symmetric_difference(of.begin(), of.end(), og.begin(), og.end(), std::back_inserter(unanswered));
        if (unanswered.empty())
            continue;
        const uint64_t l = unanswered.front();
        const uint32_t from = uint32_t(l >> 32), to = uint32_t(l);
        // The smallest unanswered link tells its side. If f has (5,9) and g lacks (9,5), the error
        // names f's record 5. A link from og is turned back, so g's record `to` is named.
        if (std::binary_search(of.begin(), of.end(), l))
            return linkText(f.table, f.name, from, to) + ", whose " + std::string(g.table) + "." + std::string(g.name) +
                   " does not name it back";
        return linkText(g.table, g.name, to, from) + ", whose " + std::string(f.table) + "." + std::string(f.name) +
               " does not name it back";
    }
    return {};
}
