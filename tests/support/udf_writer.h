// A UDF 2.50/2.60 image as Blu-ray discs carry it, written from a disc tree
// without mounting anything: a physical partition holding a metadata
// partition (the metadata file and its mirror) with the file set, the
// directories and the files' entries; the files' data in the physical
// partition, in extents of at most extent_bytes.
#pragma once

#include <cstdint>
#include <string>

struct UdfWriterOptions {
    uint16_t revision = 0x0250;  // 0x0250 or 0x0260
    // Largest extent of a file's data, a multiple of 2048 (a UDF extent
    // holds less than 1 GiB).
    uint32_t extent_bytes = (1u << 30) - 2048;
    // One unused block after each extent of a file, so that its extents
    // are not contiguous in the image.
    bool gap_between_extents = false;
};

// Writes the tree at root as a UDF image to image. Throws when the tree
// cannot be read, a name is not ASCII or longer than UDF allows, or the
// image cannot be written.
void write_udf_image(const std::string &root, const std::string &image, const UdfWriterOptions &options = {});
