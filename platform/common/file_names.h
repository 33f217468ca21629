// Why a file could not be opened, said with where it was looked for: a
// relative name is read from the working directory, which is easy to miss for
// someone who started the program from another folder.
#pragma once

#include <string>

// "cannot open /full/path: <reason for errorNumber>". The first time in a
// process that a relative name fails, a second line follows, saying that the
// program reads its files from the working directory.
std::string CannotOpenMessage(const char* name, int errorNumber);
