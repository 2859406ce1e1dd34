/*
 * Fills the main window's hooks with lambdas that capture the main window, the viewer and the list
 * by reference. All three must therefore outlive any call to those hooks. The closed connection
 * uses the main window as its context, so Qt drops it when the main window is destroyed.
 */
#include "ui/main/data_windows.h"

#include <QCheckBox>
#include <QComboBox>

#include "ui/controls/num_edit.h"
#include "ui/interface/nnorglistf.h"
#include "ui/interface/talvoaiiff.h"
#include "ui/main/talvoai1f.h"
#include "ui/viewer/talvoaiginf.h"
#include "util/format.h"

namespace talvo {

void attachDataWindows(TTalvoAI1F& main, TTalvoAIGinF& viewer, TNNORGListF& list) {
  // Reads the main window's project, data ID and forecastdays index at each call, not once when
  // attached.
  viewer.inputView = [&main] {
    return viewer::InputView{main.nvproject->value(), main.nvdataidpre->value(),
                             main.forecastdays->currentIndex()};
  };
  main.viewerFields = [&viewer] {
    return ViewerFields{viewer.imageX(), viewer.imageY(), viewer.imageRGB()};
  };
  main.setViewerFields = [&viewer](const ViewerFields& f) {
    viewer.setImageFields(f.imageX, f.imageY, f.imageRGB);
  };
  main.showViewer = [&main, &viewer] { viewer.showBeside(&main); };
  // Only a visible viewer is closed or refreshed.
  main.closeViewer = [&viewer] {
    if (viewer.isVisible()) viewer.close();
  };
  main.refreshViewer = [&viewer] {
    if (viewer.isVisible()) viewer.refresh();
  };
  // The box follows the viewer closed by its own close box.
  QObject::connect(&viewer, &TTalvoAIGinF::closed, &main,
                   [&main] { main.cbInputDisp->setChecked(false); });
  main.openDataList = [&main, &list](const QString& mode) {
    list.project = truncInt64(main.nvproject->value());
    list.execMode(mode);
  };
}

void attachInterfaceWindow(TTalvoAI1F& main, TTalvoAIIFF& window, TNNORGListF& list) {
  window.NNORGListF = &list;
  // Project and case are copied at every opening, just before the modal exec.
  main.openInterface = [&main, &window] {
    window.mainProject = truncInt64(main.nvproject->value());
    window.mainCase = truncInt(main.nvcase->value());
    window.exec();
  };
}

}  // namespace talvo
