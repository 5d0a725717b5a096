#include "reasons.h"

using udf::Field;

const char* FieldName(Field field) {
    switch (field) {
        case Field::None:
            return "";
        case Field::DescriptorTruncated:
            return "descriptor cut short, bytes";
        case Field::TagIdentifier:
            return "tag TagIdentifier";
        case Field::TagChecksum:
            return "tag TagChecksum";
        case Field::TagCrc:
            return "tag DescriptorCRC";
        case Field::TagLocation:
            return "tag TagLocation";
        case Field::RecognitionNsr:
            return "recognition sequence NSR descriptor version";
        case Field::RecognitionBlank:
            return "recognition sequence blank";
        case Field::AnchorMissing:
            return "Anchor Volume Descriptor Pointer unreadable at block";
        case Field::SequenceIncomplete:
            return "volume descriptor sequence incomplete";
        case Field::PvdVolumeSequenceNumber:
            return "PVD VolumeSequenceNumber";
        case Field::PvdMaxVolumeSequenceNumber:
            return "PVD MaximumVolumeSequenceNumber";
        case Field::PvdInterchangeLevel:
            return "PVD InterchangeLevel";
        case Field::PvdMaxInterchangeLevel:
            return "PVD MaximumInterchangeLevel";
        case Field::LvdMapTableLength:
            return "LVD MapTableLength";
        case Field::LvdPartitionMapCount:
            return "LVD NumberOfPartitionMaps";
        case Field::PdUnallocatedTableLength:
            return "partition UnallocatedSpaceTable length";
        case Field::PdUnallocatedTablePosition:
            return "partition UnallocatedSpaceTable position";
        case Field::PartitionOutsideDisc:
            return "partition end past the disc, block";
        case Field::IntegrityMissing:
            return "integrity sequence without a closing descriptor, extent at block";
        case Field::IntegrityType:
            return "LVID IntegrityType";
        case Field::IntegrityPartitionCount:
            return "LVID NumberOfPartitions";
        case Field::IntegrityLength:
            return "LVID length";
        case Field::IntegrityImplementationUseLength:
            return "LVID LengthOfImplementationUse";
        case Field::IntegrityMinReadRevision:
            return "LVID MinimumUDFReadRevision";
        case Field::IntegrityMinWriteRevision:
            return "LVID MinimumUDFWriteRevision";
        case Field::BitmapExtentLength:
            return "space bitmap extent length";
        case Field::BitmapExtentPosition:
            return "space bitmap extent position";
        case Field::BitmapNumberOfBytes:
            return "space bitmap NumberOfBytes";
        case Field::BitmapNumberOfBits:
            return "space bitmap NumberOfBits";
        case Field::FileSetMissing:
            return "no File Set Descriptor in the extent at block";
        case Field::FileEntryLengths:
            return "File Entry length 176 + L_EA + L_AD";
        case Field::AllocationType:
            return "allocation type (0 short descriptors, the one the library writes; 1 long, 2 extended, 3 "
                   "data "
                   "inside the entry)";
        case Field::ExtendedFileEntry:
            return "Extended File Entry (another writer's form, read but not written by the library), tag";
        case Field::DirectoryExtents:
            return "directory data not one extent of a block of its own, extents";
        case Field::ExtentType:
            return "extent type";
        case Field::ExtentOutsidePartition:
            return "extent outside the partition, position";
        case Field::IcbLength:
            return "ICB length";
        case Field::FidTruncated:
            return "FID cut short, bytes left";
        case Field::FidLength:
            return "FID length";
        case Field::DirectoryLength:
            return "directory length";
        case Field::ParentEntry:
            return "parent entry";
        case Field::RootNoRoom:
            return "parent entry leaves no room for DVD_RTAV, its length";
    }
    return "field";
}

std::string DescribeReason(const udf::Reason& reason, bool hasBlock, uint32_t block) {
    if (!reason) return {};
    std::string text = FieldName(reason.field);
    // These name a state, not a value.
    if (reason.field != udf::Field::RecognitionBlank && reason.field != udf::Field::SequenceIncomplete)
        text += " " + std::to_string(reason.value);
    if (hasBlock) text += " at block " + std::to_string(block);
    return text;
}
