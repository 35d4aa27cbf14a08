// Handing things to the rest of the desktop: `save_image` writes a month card into the download
// folder and shows it in the file manager, `copy_image` puts it on the clipboard as PNG and BMP,
// `copy_text` puts a text there. The two image commands take the picture as the raw body.
#pragma once

namespace lib {
class CommandTable;
}

namespace commands {

void register_share(lib::CommandTable& table);

}  // namespace commands
