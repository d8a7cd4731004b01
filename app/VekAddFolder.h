// The small dialog that asks for a server folder (a path below an FTP or
// HTTP server's root) to add to the distribution paths. User-interface
// thread only.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

class CVekAddFolder : public QDialog {
  Q_OBJECT

 public:
  explicit CVekAddFolder(QWidget* parent = nullptr);

  // The text of the edit when the dialog was closed with OK; "" when it was
  // cancelled.
  const QString& GetFolder() const { return m_strFolder; }
  QLineEdit* GetEdit() const { return m_pEdit; }

 private:
  QLineEdit* m_pEdit = nullptr;
  QString m_strFolder;
};
