// The common interface of the main dialog's pages. Each page is a widget
// that fills itself from the settings model, writes its values back into it
// and tells whether what is on screen differs from the model; the tab
// control uses nothing else (switching pages, the save question).
//
// Pages live on the user-interface thread; every call comes from there.
#pragma once

#include <QWidget>

class CVekPropUpdateTool;
class QKeyEvent;

class CVekConfigDialog : public QWidget {
  Q_OBJECT

 public:
  explicit CVekConfigDialog(QWidget* parent = nullptr) : QWidget(parent) {}
  ~CVekConfigDialog() override = default;

  // Fills the page from `model` (not owned; it outlives the page). Also
  // discards edits: the page shows the model again.
  virtual void LoadSettings(CVekPropUpdateTool* model) = 0;
  // Writes the page's values into the model and returns the model.
  virtual CVekPropUpdateTool* SaveSettings() = 0;
  // Whether the page's values differ from the model's.
  virtual bool IsChanged() = 0;

 protected:
  // Enter and Escape never close or leave a page.
  void keyPressEvent(QKeyEvent* event) override;
};
