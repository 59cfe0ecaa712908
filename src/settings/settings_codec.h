#pragma once
// The bytes of the settings file TavrelData.jh: the stored records of the root in file order,
// without header or checksum.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "settings/records.h"

namespace tavrel {

// The file's bytes for the stored part of root. Passwords are protected with the current user's
// key (created when missing); nothing when a password cannot be protected, so that no password
// ever reaches the file in the clear.
std::optional<std::string> encodeSettings(const CTavrelData& root);

// Where reading ended: complete when every value was read and no byte is left over.
struct DecodeEnd {
    bool complete = true;
    std::size_t stoppedAt = 0;  // offset of the value that could not be read, or of the bytes left over
    bool accountListReached = false;
};

// Reads the records from bytes into root, in file order. Reading stops at the first value the
// bytes do not hold completely: values read before stay, the account or task being read is
// dropped, later parts keep the values they had. Accounts and tasks are replaced.
DecodeEnd decodeSettings(CTavrelData& root, std::string_view bytes);

// Equality of what the file stores (runtime members are not compared).
bool sameStoredFields(const CAcc& a, const CAcc& b);
bool sameStoredSettings(const CTavrelData& a, const CTavrelData& b);

}  // namespace tavrel
