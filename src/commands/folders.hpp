// The category commands: `list_folders`, `all_folders`, `folder_path`, `create_folder`,
// `rename_folder`, `move_folder` and `delete_folder`. Each change is announced with
// "folders"; a deletion that takes the current category away also clears it from the settings
// and announces "settings".
#pragma once

#include <string>
#include <string_view>

namespace lib {
class CommandTable;
}

namespace commands {

void register_folders(lib::CommandTable& table);

// The name trimmed of Unicode white space at both ends; an empty result becomes the default
// name in the UI language of this moment.
std::string folder_name_or_default(std::string_view name);

}  // namespace commands
