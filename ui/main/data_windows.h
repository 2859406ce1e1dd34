// The input data viewer and the data list hang off the main window: created once after it,
// opened by its commands.
#pragma once

namespace talvo {

class MainWindow;
class InputDataViewer;
class DataList;
class InterfaceWindow;

void attachDataWindows(MainWindow& main, InputDataViewer& viewer, DataList& list);
// The data interface window behind the main window's "I/F" command, with the list it opens.
void attachInterfaceWindow(MainWindow& main, InterfaceWindow& window, DataList& list);

}  // namespace talvo
