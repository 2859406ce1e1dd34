#include "ui/main/data_windows.h"

#include <QCheckBox>
#include <QComboBox>

#include "ui/controls/num_edit.h"
#include "ui/interface/data_list.h"
#include "ui/interface/interface_window.h"
#include "ui/main/main_window.h"
#include "ui/viewer/input_data_viewer.h"
#include "util/format.h"

namespace talvo {

void attachDataWindows(MainWindow& main, InputDataViewer& viewer, DataList& list) {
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
  main.closeViewer = [&viewer] {
    if (viewer.isVisible()) viewer.close();
  };
  main.refreshViewer = [&viewer] {
    if (viewer.isVisible()) viewer.refresh();
  };
  // The box follows the viewer closed by its own close box.
  QObject::connect(&viewer, &InputDataViewer::closed, &main,
                   [&main] { main.cbInputDisp->setChecked(false); });
  main.openDataList = [&main, &list](const QString& mode) {
    list.project = truncInt64(main.nvproject->value());
    list.execMode(mode);
  };
}

void attachInterfaceWindow(MainWindow& main, InterfaceWindow& window, DataList& list) {
  window.NNORGListF = &list;
  main.openInterface = [&main, &window] {
    window.mainProject = truncInt64(main.nvproject->value());
    window.mainCase = truncInt(main.nvcase->value());
    window.exec();
  };
}

}  // namespace talvo
