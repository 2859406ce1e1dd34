// The table preparation tool's window: connection panel, the eleven base tables with their
// indicators, connect / disconnect / create.
#pragma once

#include <QList>
#include <QPixmap>
#include <QWidget>
#include <array>

#include "prepare/preparation.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace talvo {

class CaptionButton;

class PreparationWindow : public QWidget {
  Q_OBJECT

 public:
  explicit PreparationWindow(QWidget* parent = nullptr);

  void BtconnectClick();
  void btmakeClick();
  void btcloseClick();
  void labelini();
  void tablecheck();
  void setinifile();
  void createinifile(const QString& line);
  QString GetVersionInfo(const QString& name) const;

  bool connected() const { return connected_; }
  const QString& dataDir() const { return dataDir_; }
  const QString& iniFile() const { return iniFile_; }
  // The connection text of the last connect, as the main program builds it.
  const QString& lastConnectionString() const { return connectionString_; }
  TablePreparation& preparation() { return prep_; }

  // Controls (object names as here; the indicators carry their image number in the property
  // "imageIndex": 0 missing or disconnected, 1 present or connected).
  QWidget* PnConnection = nullptr;
  QLineEdit* ServerName = nullptr;
  QLineEdit* DBname = nullptr;
  QLineEdit* UserName = nullptr;
  QLineEdit* PassWord = nullptr;
  CaptionButton* btconnect = nullptr;
  QPushButton* btclose = nullptr;
  QPushButton* btmake = nullptr;
  std::array<QLabel*, TablePreparation::kTableCount> Label{};
  std::array<QLabel*, TablePreparation::kTableCount> Image{};
  QList<QPixmap> ImageList1;
  // Where the window is connected, or why the last connect was refused.
  QLabel* StatusLine = nullptr;

 private:
  void FormCreate();
  void buildControls();
  void setImage(QLabel* image, int index);
  void showStatus(const QString& text);
  void setConnectButton(const QString& caption, int index);

  TablePreparation prep_;
  bool connected_ = false;
  QString dataDir_;
  QString iniFile_;
  QString connectionString_;
};

}  // namespace talvo
