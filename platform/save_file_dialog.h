// The browser's "save as" dialog for downloads. It runs on the GTK main thread
// in a nested main loop, since the download waits for its destination; closing
// the program answers it with Cancel, so the close is never held up by it.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/waited_dialogs.h"

namespace cv {

// Main thread. Shows a save dialog over parent (may be null) proposing
// suggested_name and returns the chosen path (file-system bytes), or an empty
// text when cancelled, dismissed by the close of the program, or asked once the
// close has begun. The parent's own close still reaches it meanwhile.
std::string ChooseSaveFile(GtkWindow* parent, const std::string& suggested_name,
                           WaitedDialogs& dialogs = WaitedDialogs::Process());

}  // namespace cv
