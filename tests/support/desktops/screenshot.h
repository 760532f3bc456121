// Pictures of a whole output, as a compositor's screenshot tool writes them (PNG).
#pragma once

#include "image.h"

#include <filesystem>

// The picture's RGB; throws when the file is not a picture.
Image readPicture(const std::filesystem::path& path);
