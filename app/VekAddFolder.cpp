/*
 * Lays out a label, a line edit and a default OK button in a vertical layout. Pressing OK copies
 * the edit's text into m_strFolder and accepts the dialog, so the stored folder changes only on
 * OK.
 */
#include "app/VekAddFolder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/VekAppText.h"
#include "resources/VekResourceIds.h"

CVekAddFolder::CVekAddFolder(QWidget* parent) : QDialog(parent) {
  setObjectName("addFolder");
  setWindowTitle(VekText(kIdsAddFolderTitle));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(VekText(kIdsAddFolderLabel), this));
  m_pEdit = new QLineEdit(this);
  m_pEdit->setObjectName("folderName");
  layout->addWidget(m_pEdit);
  auto* row = new QHBoxLayout();
  row->addStretch();
  auto* ok = new QPushButton(VekText(kIdsOkButton), this);
  ok->setObjectName("ok");
  ok->setDefault(true);
  row->addWidget(ok);
  layout->addLayout(row);
  connect(ok, &QPushButton::clicked, this, [this] {
    m_strFolder = m_pEdit->text();
    accept();
  });
}
