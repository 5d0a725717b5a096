// The check's block owners as runs (see check_owners.h).
#include "volume/check_owners.h"

#include <algorithm>

namespace volume::check_detail {

void BlockOwners::Resolve(uint32_t blocks) {
    m_runs.clear();
    m_shared.clear();
    std::vector<OwnerRun> sorted = m_claims;
    std::sort(sorted.begin(), sorted.end(),
              [](const OwnerRun& a, const OwnerRun& b) { return a.start < b.start; });
    // Claims no two of which meet, as on every sound disc: they are the runs. (Two claims
    // that overlap overlap a neighbour in this order too.)
    bool disjoint = true;
    for (size_t i = 1; i < sorted.size() && disjoint; ++i) disjoint = sorted[i].start >= sorted[i - 1].end;
    if (disjoint) {
        for (const OwnerRun& c : sorted) {
            if (!m_runs.empty() && m_runs.back().end == c.start && m_runs.back().owner == c.owner)
                m_runs.back().end = c.end;
            else
                m_runs.push_back(c);
        }
        m_claims.clear();
        return;
    }
    // Claims that overlap (a damaged disc): block by block in claim order, so that the first
    // owner keeps a block and every other owner's claim of it is remembered as it comes.
    std::vector<uint32_t> owner(blocks, 0);
    for (const OwnerRun& c : m_claims) {
        const uint32_t end = std::min(c.end, blocks);
        for (uint32_t b = c.start; b < end; ++b) {
            uint32_t& o = owner[b];
            if (o == 0) {
                o = c.owner;
            } else if (o != c.owner) {
                if (m_shared.size() < m_maxShared)
                    m_shared.emplace_back(std::min(o, c.owner), std::max(o, c.owner), b);
                else
                    m_truncated = true;
            }
        }
    }
    m_claims.clear();
    for (uint32_t b = 0; b < blocks;) {
        if (owner[b] == 0) {
            ++b;
            continue;
        }
        uint32_t e = b + 1;
        while (e < blocks && owner[e] == owner[b]) ++e;
        m_runs.push_back({b, e, owner[b]});
        b = e;
    }
}

uint64_t BlockOwners::OwnedThrough(uint32_t block, uint32_t owner) const {
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), block,
                               [](uint32_t b, const OwnerRun& r) { return b < r.start; });
    if (it == m_runs.begin()) return block;
    --it;
    return it->end > block && it->owner == owner ? it->end : block;
}

}  // namespace volume::check_detail
