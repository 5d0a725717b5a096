// The check of a File Entry's chain of Allocation Extent Descriptors (see checker.h): every
// block's tag at its own location, the continuation and descriptor lengths, no loop, no chain
// longer than the readers follow. The blocks found are owned by the file in the tree walk,
// so that a block two chains (or a chain and a file) share, or a chain block marked free,
// is found by the owner accounting.
#include "udf/descriptor_chain.h"
#include "volume/checker.h"

namespace volume::check_detail {

void Checker::ReadChain(const Pending& p, const FileEntry& e, CheckedFile& f) {
    DescriptorChain chain;
    uint32_t where = 0;
    const ReadPartitionBlock read = [&](uint32_t block, std::vector<uint8_t>& out) {
        return ReadLogical(block, 1, out);
    };
    if (Reason why = FollowDescriptorChain(e, m_bs, m_report.partitionLength, read, chain, where))
        Add(CheckIssue::BadDescriptorChain, CheckWhat::DescriptorChainDamaged, p.path, where, 1, why);
    for (const Extent& ad : chain.extents) {
        if (ad.length == 0) break;  // ECMA-167 4/12: ends the list
        f.extents.push_back(ad);
    }
    // A block that could not be read or is another structure is still named by this file.
    for (uint32_t block : chain.blocks)
        if (InPartition(block, 1)) f.chain.push_back(block);
}

}  // namespace volume::check_detail
