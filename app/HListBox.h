// The check list of distribution paths on the Installer settings page: one
// check box per entry, the entries in the order they were added (never
// sorted). It keeps the width of its widest entry so that long paths can be
// scrolled horizontally. User-interface thread only.
#pragma once

#include <QListWidget>

class CHListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit CHListBox(QWidget* parent = nullptr);

  // Appends `text` with a check box; returns its row.
  int AddString(const QString& text, bool checked, bool checkable);
  // Removes the entry at `row` (nothing outside the list) and measures the
  // remaining entries again.
  void DeleteString(int row);
  // Empties the list and forgets the widest entry.
  void ResetContent();
  bool GetCheck(int row) const;
  // The widest entry's text width in pixels, with the item's border.
  int GetMaxWidth() const { return m_nMaxWidth; }

 signals:
  // The user changed the check box of `row`.
  void CheckChanged(int row);

 private:
  int Measure(const QString& text) const;

  int m_nMaxWidth = 0;
  bool m_bFilling = false;  // check changes made by the program are not the user's
};
