/*
 * Keeps a QListWidget of checkable entries in the order they are added, tracking the widest text
 * width as entries come and go. AddString raises the width, DeleteString measures every remaining
 * entry again, and ResetContent sets it to zero. While AddString sets the initial check state,
 * m_bFilling is true, so CheckChanged is emitted only for changes made outside AddString.
 */
#include "app/HListBox.h"

#include <QFontMetrics>
#include <QStyle>

CHListBox::CHListBox(QWidget* parent) : QListWidget(parent) {
  setSortingEnabled(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (!m_bFilling) emit CheckChanged(row(item));
  });
}

int CHListBox::Measure(const QString& text) const {
  // Adds three frame widths of padding to the text's advance; the current style decides how wide
  // one frame is.
  return fontMetrics().horizontalAdvance(text) + 3 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
}

int CHListBox::AddString(const QString& text, bool checked, bool checkable) {
  m_bFilling = true;
  auto* item = new QListWidgetItem(text, this);
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  if (checkable) flags |= Qt::ItemIsUserCheckable;
  item->setFlags(flags);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  m_bFilling = false;
  m_nMaxWidth = std::max(m_nMaxWidth, Measure(text));
  return count() - 1;
}

void CHListBox::DeleteString(int row) {
  if (row < 0 || row >= count()) return;
  delete takeItem(row);
  // The removed entry may have been the widest, so the width is rebuilt from zero over all
  // remaining rows.
  m_nMaxWidth = 0;
  for (int i = 0; i < count(); ++i) m_nMaxWidth = std::max(m_nMaxWidth, Measure(item(i)->text()));
}

void CHListBox::ResetContent() {
  clear();
  m_nMaxWidth = 0;
}

bool CHListBox::GetCheck(int row) const {
  const QListWidgetItem* entry = item(row);
  return entry && entry->checkState() == Qt::Checked;
}
