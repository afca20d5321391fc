// What the run does to each chosen file: delete it, or keep it at its path and free its
// space, sharing its blocks with a twin's (clone) or making its name a link of a twin's
// file (link).
#pragma once

#include <cstdint>

namespace twinspot {

enum class FileAction : uint8_t { Delete, Clone, Link };

}  // namespace twinspot
