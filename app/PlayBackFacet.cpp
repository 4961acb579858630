/*
 * Binds the playback command to a recording browser dialog, which gets the main window's current
 * time and runs until it is closed.
 */
#include "app/PlayBackFacet.h"

#include "app/MainForm.h"
#include "playback/PlayBackDialog.h"

namespace vigil {

TPlayBackFacet::TPlayBackFacet(TfrmMain& main) : TMainFacet(main) {
  main.SetCommand(TCommand::PlayBack, [&main] {
    playback::TfrmPlayBack dialog(&main, main.Now());
    dialog.exec();
  });
}

}  // namespace vigil
