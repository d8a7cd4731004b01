/*
 * Builds and runs the main dialog and its shared helpers: the tool's icon drawn in code, the
 * version text, the shown tool name and the folder that holds the branding image. InitDialog sets
 * things up in a fixed order: banner, icon, language module, then tab captions, first page
 * selection, title, version and the show-after-installation flag. Closing the dialog only hides
 * it, so the dialog and its tab control last as long as the tool. The About box reuses the same
 * icon, name and version helpers.
 */
#include "app/VekUpdateToolDlg.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/VekAppText.h"
#include "app/VekUpdateToolTabCtrl.h"
#include "config/VekPropUpdateTool.h"
#include "engine/VekUpdateUtils.h"
#include "platform/context.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "resources/VekLanguageModules.h"
#include "resources/VekResourceIds.h"

namespace {

// The next search starts after the inserted text, so a replacement that contains `from` is never
// scanned again; for example "ää" becomes "aeae" after exactly two replacements.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Every coordinate is a fraction of `size`, so each size is drawn afresh instead of being scaled
// from one pixmap. The transparent fill keeps the corners outside the rounded square see-through.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  painter.setBrush(QColor(0x1f, 0x5f, 0xa8));
  painter.setPen(Qt::NoPen);
  painter.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.18, s * 0.18);
  // A downward arrow onto a tray: updates arriving.
  painter.setBrush(Qt::white);
  QPainterPath arrow;
  arrow.moveTo(s * 0.42, s * 0.18);
  arrow.lineTo(s * 0.58, s * 0.18);
  arrow.lineTo(s * 0.58, s * 0.46);
  arrow.lineTo(s * 0.72, s * 0.46);
  arrow.lineTo(s * 0.50, s * 0.68);
  arrow.lineTo(s * 0.28, s * 0.46);
  arrow.lineTo(s * 0.42, s * 0.46);
  arrow.closeSubpath();
  painter.drawPath(arrow);
  painter.drawRect(QRectF(s * 0.22, s * 0.74, s * 0.56, s * 0.08));
  return pixmap;
}

}  // namespace

// The umlauts are matched as byte sequences and then all blanks are erased; for example "Prüf
// Tool" becomes "Pruef Tool" and then "PruefTool".
std::string VekBannerFolderName(const std::string& tool_name) {
  std::string name = tool_name;
  ReplaceAll(name, "ü", "ue");
  ReplaceAll(name, "ö", "oe");
  ReplaceAll(name, "ä", "ae");
  ReplaceAll(name, "ß", "ss");
  ReplaceAll(name, "Ü", "UE");
  ReplaceAll(name, "Ö", "OE");
  ReplaceAll(name, "Ä", "AE");
  std::erase(name, ' ');
  return name;
}

// An empty configured name falls back to the launcher's name, and that name is returned even if it
// is empty too.
std::string VekDisplayToolName(const CVekPropUpdateTool& model) {
  if (!model.GetToolname().empty()) return model.GetToolname();
  std::string name;
  CVekUpdateUtils::GetToolName(name);
  return name;
}

QString VekVersionText() {
  return QString::asprintf("V%d.%d.%d.%d", VEK_VERSION_MAJOR, VEK_VERSION_MINOR, VEK_VERSION_PATCH,
                           VEK_VERSION_TWEAK);
}

QIcon VekToolIcon() {
  QIcon icon;
  // Each size gets its own pixmap, so Qt can pick the closest one for the tray, the title bar or
  // the About box.
  for (int size : {16, 22, 32, 48, 64, 128}) icon.addPixmap(DrawIcon(size));
  return icon;
}

CVekUpdateToolDlg::CVekUpdateToolDlg(std::unique_ptr<CVekPropUpdateTool> model, QWidget* parent) : QDialog(parent) {
  setObjectName("mainDialog");
  m_pBanner = new QLabel(this);
  m_pBanner->setObjectName("banner");
  m_pVersion = new QLabel(this);
  m_pVersion->setObjectName("version");
  m_pTabs = new CVekUpdateToolTabCtrl(std::move(model), this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pBanner);
  auto* version = new QHBoxLayout;
  version->addStretch(1);
  version->addWidget(m_pVersion);
  layout->addLayout(version);
  layout->addWidget(m_pTabs, 1);
  // The tab control can call a hidden dialog back to the screen; show alone may not bring it in
  // front of other windows.
  connect(m_pTabs, &CVekUpdateToolTabCtrl::BringToFront, this, [this] {
    show();
    raise();
    activateWindow();
  });
}

CVekUpdateToolDlg::~CVekUpdateToolDlg() = default;

// The folder comes from the configured tool name only, not from the launcher fallback used for
// titles.
std::string CVekUpdateToolDlg::BannerPath() const {
  const std::string folder = vek::platform::JoinPath(vek::platform::GetCommonAppDataFolder(), "Varnholt");
  return vek::platform::JoinPath(vek::platform::JoinPath(folder, VekBannerFolderName(m_pTabs->GetModel()->GetToolname())),
                                 "BrandingImage.png");
}

void CVekUpdateToolDlg::InitDialog() {
  LoadBanner();
  setWindowIcon(VekToolIcon());
  // The module must be loaded before the captions and title below, since VekText reads from
  // whichever module is loaded.
  ChooseLanguage();
  // Texts loaded from here on come from the chosen module.
  const int captions[CVekUpdateToolTabCtrl::kPageCount] = {kIdsTabStatus, kIdsTabInstallerSettings,
                                                           kIdsTabConnectionSettings, kIdsTabInstallations};
  // The caption array follows the page order of the tab control, one caption for each of its
  // kPageCount pages.
  for (int i = 0; i < CVekUpdateToolTabCtrl::kPageCount; ++i) m_pTabs->setTabText(i, VekText(captions[i]));
  m_pTabs->Select();
  setWindowTitle(VekQ(VekDisplayToolName(*m_pTabs->GetModel())));
  m_pVersion->setText(VekVersionText());
  ReadShowAfterInstall();
}

void CVekUpdateToolDlg::LoadBanner() {
  const std::string path = BannerPath();
  QImage image;
  // Both the file check and the decode must succeed; an unreadable image hides the banner just
  // like a missing one.
  if (vek::platform::FileExists(path) && image.load(VekQ(path))) {
    m_pBanner->setPixmap(QPixmap::fromImage(
        image.scaled(kBannerWidth, kBannerHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    m_pBanner->setFixedSize(kBannerWidth, kBannerHeight);
    m_pBanner->show();
    // The width is kept at 520 or more, and the dialog is 100 pixels taller when the 75-pixel
    // banner is shown.
    resize(std::max(width(), kBannerWidth + 40), 540);
  } else {
    m_pBanner->hide();
    resize(std::max(width(), kBannerWidth + 40), 440);
  }
}

// The module of the configured default language, by the exact tag; the
// English module stays when there is none for it.
void CVekUpdateToolDlg::ChooseLanguage() {
  const CVekPropInstallerSettings* settings = m_pTabs->GetModel()->GetPropInstallerSettings();
  const std::string tag = settings ? settings->GetDefaultLanguage() : std::string();
  vek::platform::LoadResourceModule(VekLanguageModuleFor(tag));
}

void CVekUpdateToolDlg::ReadShowAfterInstall() {
  using vek::platform::CVekRegHive;
  using vek::platform::CVekRegistry;
  std::string key;
  CVekUpdateUtils::GetRegPathOfTool(key);
  const std::optional<uint32_t> value = CVekRegistry::GetDword(CVekRegHive::kLocalMachine, key, "ShowWindowAfterInstall");
  // Only the value 1 counts, and it is set back to 0 so that only the first start after an
  // installation shows the window.
  if (value && *value == 1) {
    m_bShowAtStart = true;
    CVekRegistry::SetDword(CVekRegHive::kLocalMachine, key, "ShowWindowAfterInstall", 0);
  }
}

void CVekUpdateToolDlg::closeEvent(QCloseEvent* event) {
  // The event is always ignored, so the dialog is never closed or destroyed. When AskSave refuses,
  // the dialog stays visible on the page being edited.
  event->ignore();
  if (!m_pTabs->AskSave()) return;
  // Returning to the Status page means the next show starts from there.
  m_pTabs->setCurrentIndex(CVekUpdateToolTabCtrl::kStatusPage);
  m_pTabs->Select();
  hide();
}

void CVekUpdateToolDlg::keyPressEvent(QKeyEvent* event) {
  // Escape would reject (and so close) the dialog behind the user's back.
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

CAboutDlg::CAboutDlg(const std::string& tool_name, QWidget* parent) : QDialog(parent) {
  setObjectName("aboutDialog");
  // The title is the About title text followed directly by the tool name, with no separator added.
  setWindowTitle(VekText(kIdsAboutTitle) + VekQ(tool_name));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setObjectName("aboutIcon");
  icon->setPixmap(VekToolIcon().pixmap(32, 32));
  row->addWidget(icon);
  auto* texts = new QVBoxLayout;
  auto* name = new QLabel(VekQ(tool_name), this);
  name->setObjectName("aboutToolName");
  auto* version = new QLabel(VekVersionText(), this);
  version->setObjectName("aboutVersion");
  texts->addWidget(name);
  texts->addWidget(version);
  row->addLayout(texts, 1);
  layout->addLayout(row);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(VekText(kIdsOkButton), QDialogButtonBox::AcceptRole);
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}
