/*
 * Swallows Enter and Escape on every page; all other keys get QWidget's usual handling.
 */
#include "app/VekConfigDialog.h"

#include <QKeyEvent>

void CVekConfigDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}
