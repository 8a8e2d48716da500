// Disc copies as users keep them, made at test time from a disc tree: a UDF
// image written by a real tool, and an AACS-encrypted copy with a key the
// test chooses.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using AacsKey = std::array<uint8_t, 16>;

// Writes a UDF image of the tree at root to image (genisoimage -udf).
// Throws when the tool fails.
void make_udf_image(const std::string &root, const std::string &image);

// Encrypts the tree at root in place as an AACS disc with one CPS unit of
// key unit_key: AACS/Unit_Key_RO.inf is written, and every aligned unit of
// every clip gets its packets' copy-permission bits set and is encrypted
// (the block key is AES-128-ECB of the unit's first 16 bytes under the unit
// key, XORed with them; the other 6128 bytes AES-128-CBC with the fixed IV).
void aacs_encrypt_tree(const std::string &root, const AacsKey &unit_key);

// The disc ID of an encrypted tree: SHA-1 of its unit key file, 40 hex digits.
std::string aacs_disc_id(const std::string &root);

// Writes a key file that gives the unit key of the disc with disc_id.
void write_keydb(const std::string &path, const std::string &disc_id, const AacsKey &unit_key);
