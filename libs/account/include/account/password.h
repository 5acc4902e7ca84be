#pragma once
// The strength rule that sign-up and password reset apply before a new password is registered.
#include <span>
#include <string_view>

namespace password {

// True when the password must be refused: fewer than 10 or more than 128 characters (Unicode
// scalar values); equal, lower-cased, to an entry of the built-in list; containing the e-mail
// address's local part (before its first "@", or the whole text without one) of 3 or more
// characters, both lower-cased; or fewer than 4 distinct characters, case kept. Lower-casing is
// the Unicode default mapping, independent of locale. Both texts are UTF-8; ill-formed sequences
// count as one replacement character each. An empty address never matches. Never fails.
bool weak(std::string_view password, std::string_view email);

// The built-in list of commonly chosen passwords: 42 lower-case entries of 10 to 13 characters.
std::span<const std::string_view> common_passwords();

}  // namespace password
