// SPDX-License-Identifier: MIT
#include "ui/zep_form.h"

#include <sys/stat.h>

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "archive/folder_archive.h"
#include "archive/messages.h"
#include "codec/format/names.h"
#include "codec/messages.h"
#include "codec/status.h"
#include "ui/accessibility.h"
#include "ui/desktop.h"
#include "ui/help.h"

namespace {

// The window's texts, used to the byte. A trailing blank is where the time
// of day follows.
namespace text {
constexpr char kCompressTitle[] = "Choisissez le fichier à compresser";
constexpr char kCompressStarted[] = "Compression commencée à ";
constexpr char kCompressedExtension[] = ".hfm";
constexpr char kCompressEnded[] = "Compression terminée à ";
constexpr char kDecompressTitle[] = "Choisissez le fichier à décompresser";
constexpr char kCompressedPattern[] = "*.hfm";
constexpr char kDecompressStarted[] = "Décompression commencée à ";
constexpr char kDecompressEnded[] = "Décompression terminée à ";
constexpr char kCompressCaption[] = "Compression";
constexpr char kDecompressCaption[] = "Décompression";
constexpr char kCompressCancelled[] = "Compression annulée à ";
constexpr char kDecompressCancelled[] = "Décompression annulée à ";
constexpr char kCompressFailed[] = "Compression échouée à ";
constexpr char kDecompressFailed[] = "Décompression échouée à ";
constexpr char kCancelCaption[] = "Annuler";
constexpr char kShowCaption[] = "Afficher dans le dossier";
constexpr char kCloseTitle[] = "Opération en cours";
constexpr char kCloseCompressing[] =
    "Une compression est en cours. Faut-il l'arrêter et fermer la fenêtre ?";
constexpr char kCloseDecompressing[] =
    "Une décompression est en cours. Faut-il l'arrêter et fermer la fenêtre ?";
// A "&" marks the letter that Alt presses (the caption shows it underlined).
constexpr char kCloseStop[] = "&Arrêter";
constexpr char kCloseContinue[] = "&Continuer";
constexpr char kHelpAction[] = "Aide";
constexpr char kAboutAction[] = "À propos de ZEP";
constexpr char kReplaceTitle[] = "Fichier existant";
constexpr char kReplaceFolderTitle[] = "Dossier existant";
constexpr char kReplaceQuestion[] = "Le fichier « %1 » existe déjà. Faut-il le remplacer ?";
constexpr char kReplace[] = "&Remplacer";
constexpr char kReplaceCancel[] = "&Annuler";
constexpr char kReplaceAll[] = "&Tout remplacer";
constexpr char kReplaceNone[] = "&Ne rien remplacer";
constexpr char kSkipped[] = "ignoré, le fichier « %1 » existe déjà";
constexpr char kDropped[] = "annulé avant son tour";
constexpr char kWaitingOne[] = "1 fichier en attente";
constexpr char kWaitingMany[] = "%1 fichiers en attente";
constexpr char kElsewhereTitle[] = "Écriture impossible";
constexpr char kElsewhereQuestion[] =
    "« %1 » ne peut pas être créé à côté de son original (%2). Faut-il l'écrire dans un "
    "autre dossier ?";
constexpr char kElsewhereChoose[] = "&Choisir un dossier…";
constexpr char kElsewhereCancel[] = "&Annuler";
constexpr char kElsewhereFolderTitle[] = "Choisissez le dossier où écrire « %1 »";
// What screen readers say of the controls; the buttons' captions are their
// names. The descriptions are the tooltips too.
constexpr char kWindowName[] = "ZEP, compression et décompression de Huffman";
constexpr char kReady[] = "Prêt. F1 ouvre l'aide.";
constexpr char kCompressDescription[] =
    "Demande un fichier et l'écrit compressé à côté de lui. Touches : Ctrl+O ou Alt+C. "
    "F1 ouvre l'aide.";
constexpr char kDecompressDescription[] =
    "Demande un fichier « .hfm » et le restaure à côté de lui. Touches : Ctrl+Maj+O ou "
    "Alt+D. F1 ouvre l'aide.";
constexpr char kPathName[] = "Chemin du fichier";
constexpr char kPathDescription[] = "Le fichier de la dernière commande. F1 ouvre l'aide.";
constexpr char kLogName[] = "Journal";
constexpr char kLogDescription[] = "Début, fin et résultat de chaque opération. F1 ouvre l'aide.";
constexpr char kLogView[] = "Texte du journal";
constexpr char kLogScrollBar[] = "Défilement du journal";
constexpr char kProgressName[] = "Progression";
constexpr char kCancelName[] = "Annuler l'opération en cours";
constexpr char kCancelDescription[] =
    "Arrête l'opération et les fichiers qui attendent. Touche : Échap.";
constexpr char kShowName[] = "Afficher dans le dossier";
constexpr char kShowDescription[] =
    "Montre le dernier fichier écrit dans le gestionnaire de fichiers.";
constexpr char kWaitingName[] = "Fichiers en attente";
constexpr char kReplaceFolderQuestion[] =
    "Le dossier « %1 » existe déjà. Faut-il le remplacer, avec tout ce qu'il contient ?";
constexpr char kArchiveTitle[] = "Archive d'un dossier";
constexpr char kArchiveQuestion[] =
    "« %1 » est l'archive d'un dossier. Faut-il restaurer le dossier « %2 », ou seulement le "
    "fichier « %3 » ?";
constexpr char kRestoreFolder[] = "Restaurer le &dossier";
constexpr char kRestoreTar[] = "Restaurer le fichier .&tar";
constexpr char kArchiveCancel[] = "&Annuler";
constexpr char kArchiveSkipped[] = "ignoré, rien n'a été restauré";
constexpr char kFolderSkipped[] = "ignoré, le dossier « %1 » existe déjà";
// Joins a file's name and what befell it in the log; the blanks are French
// typography.
constexpr char kNameSeparator[] = " : ";
}  // namespace text

// Stored settings of the dialog; both commands override the default
// extension before every showing.
constexpr char kDialogFilter[] = "Fichiers (*.hfm)|*.hfm";
constexpr char kDialogDefaultExt[] = "hfm";
constexpr char kEveryFile[] = "*.*";

QString Text(const char* text) { return QString::fromUtf8(text); }

QString Now() { return hfm::ui::TimeToStr(QTime::currentTime()); }

// File names go to the codec in the file system's encoding.
std::string ToPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString FromPath(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// A path as hfm shows it: control characters escaped, so it stays one line.
QString Shown(const std::string& path) { return FromUtf8(hfm::Escaped(path)); }

// "NAME : what", the log's line about one file.
QString Named(const std::string& path, const QString& what) {
  return Shown(path) + Text(text::kNameSeparator) + what;
}

// `path` in `folder`, under its own name.
std::string Into(const QString& folder, const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  std::string into = ToPath(folder);
  if (!into.ends_with('/')) into += '/';
  return into + name;
}

// The reasons why a folder takes no new file that another folder may not
// share: rights and read-only media.
bool RefusedByFolder(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Anything at `path`, a dangling link included.
bool Occupied(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The last part of a path, as shown.
QString ShownName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return Shown(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Where the entry `entry` of the archive of `folder` stands on disk.
std::string EntryPath(std::string_view folder, const std::string& entry) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  const std::size_t slash = folder.rfind('/');
  return (slash == std::string_view::npos ? std::string()
                                          : std::string(folder.substr(0, slash + 1))) +
         entry;
}

bool Compressing(hfm::ui::Operation::Kind kind) {
  return kind == hfm::ui::Operation::Kind::kCompress ||
         kind == hfm::ui::Operation::Kind::kCompressFolder;
}

// Why a path may not be restored, or empty.
QString NameRefusal(const std::string& path) {
  switch (hfm::CheckCompressedName(path)) {
    case hfm::NameCheck::kBadExtension:
      return FromUtf8(hfm::text::kBadExtensionRefusal);
    case hfm::NameCheck::kBadName:
      return FromUtf8(hfm::text::kBadNameRefusal);
    case hfm::NameCheck::kOk:
      break;
  }
  return QString();
}

// The local files a drag carries, in their order.
QStringList LocalFiles(const QMimeData* data) {
  QStringList files;
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) files << QFileInfo(url.toLocalFile()).absoluteFilePath();
  }
  return files;
}

// Red that reads on the log's background, light or dark.
QColor ErrorColour(const QPalette& palette) {
  return palette.color(QPalette::Base).lightness() >= 128 ? QColor(0xB0, 0x00, 0x20)
                                                          : QColor(0xFF, 0x70, 0x70);
}

// Operations longer than this (ms) end with a desktop notification when the
// window is not the active one.
constexpr qint64 kNotifyAfterMs = 10000;

constexpr Qt::WindowFlags kFixedWindow =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

}  // namespace

TZEPForm::TZEPForm(QWidget* parent)
    : QWidget(parent, kFixedWindow), ZEPOpenDialog(this), operation_(this) {
  setupUi(this);
  // The stored 32-pixel icon, with the artwork drawn for every other size.
  QIcon icon = windowIcon();
  for (int size : {16, 24, 48, 64, 128}) {
    icon.addFile(QStringLiteral(":/icons/zep-%1.png").arg(size), QSize(size, size));
  }
  setWindowIcon(icon);
  ZEPOpenDialog.SetFilter(Text(kDialogFilter));
  ZEPOpenDialog.SetDefaultExt(Text(kDialogDefaultExt));

  connect(&operation_, &hfm::ui::Operation::Progress, this, &TZEPForm::OperationProgress);
  connect(&operation_, &hfm::ui::Operation::Finished, this, &TZEPForm::OperationFinished);
  AddShortcuts();
  hfm::ui::InstallAccessibleFrame();
  DescribeControls();
  ZEPRichEdit->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ZEPRichEdit, &QWidget::customContextMenuRequested, this, &TZEPForm::LogContextMenu);
  // Files dropped anywhere: the log and the path field would paste their
  // names as text, so their drops of files come here.
  setAcceptDrops(true);
  DisplayLine->installEventFilter(this);
  ZEPRichEdit->viewport()->installEventFilter(this);

  if (const QScreen* where = screen()) {
    FitInto(where->availableGeometry().size());
    move(where->availableGeometry().center() - rect().center());
  }
  emit Created();
}

void TZEPForm::AddShortcuts() {
  const auto bind = [this](std::initializer_list<QKeySequence> keys, auto handler) {
    for (const QKeySequence& key : keys) {
      connect(new QShortcut(key, this), &QShortcut::activated, this, handler);
    }
  };
  bind({QKeySequence(Qt::CTRL | Qt::Key_O), QKeySequence(Qt::ALT | Qt::Key_C)},
       &TZEPForm::CompressButtonClick);
  bind({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), QKeySequence(Qt::ALT | Qt::Key_D)},
       &TZEPForm::DecompressButtonClick);
  bind({QKeySequence(Qt::Key_Escape)}, &TZEPForm::CancelButtonClick);
  bind({QKeySequence(Qt::Key_F1)}, [this] { hfm::ui::ShowHelp(this); });
  // Closing the one window quits; while it works, closeEvent() asks first.
  bind({QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence(Qt::CTRL | Qt::Key_W)}, &QWidget::close);
}

void TZEPForm::DescribeControls() {
  const auto describe = [](QWidget* control, const char* name, const char* description) {
    if (name != nullptr) control->setAccessibleName(Text(name));
    if (description != nullptr) control->setAccessibleDescription(Text(description));
  };
  setAccessibleName(Text(text::kWindowName));
  setAccessibleDescription(Text(text::kReady));
  describe(CompressButton, nullptr, text::kCompressDescription);
  describe(DecompressButton, nullptr, text::kDecompressDescription);
  describe(DisplayLine, text::kPathName, text::kPathDescription);
  describe(ZEPRichEdit, text::kLogName, text::kLogDescription);
  describe(ProgressBar, text::kProgressName, nullptr);
  describe(CancelButton, text::kCancelName, text::kCancelDescription);
  describe(ShowButton, text::kShowName, text::kShowDescription);
  describe(WaitingLabel, text::kWaitingName, nullptr);
  for (QWidget* control :
       {static_cast<QWidget*>(CompressButton), static_cast<QWidget*>(DecompressButton),
        static_cast<QWidget*>(DisplayLine), static_cast<QWidget*>(CancelButton),
        static_cast<QWidget*>(ShowButton)}) {
    control->setToolTip(control->accessibleDescription());
  }
  // Screen readers list the log's inner parts as its children.
  ZEPRichEdit->viewport()->setAccessibleName(Text(text::kLogView));
  for (QScrollBar* bar : {ZEPRichEdit->verticalScrollBar(), ZEPRichEdit->horizontalScrollBar()}) {
    bar->setAccessibleName(Text(text::kLogScrollBar));
    if (QWidget* holder = bar->parentWidget(); holder != ZEPRichEdit) {
      holder->setAccessibleName(Text(text::kLogScrollBar));
    }
  }
}

void TZEPForm::FitInto(const QSize& room) {
  // The window manager's frame is unknown before the window is shown; this
  // leaves room for a common one.
  const QSize frame(16, 48);
  const int width = std::clamp(room.width() - frame.width(), maximumWidth() / 2, maximumWidth());
  const int height_lost = std::max(0, maximumHeight() - (room.height() - frame.height()));
  // The log keeps four lines, whatever the screen.
  const int log_left = ZEPRichEdit->height() - 4 * ZEPRichEdit->fontMetrics().lineSpacing() -
                       2 * ZEPRichEdit->frameWidth();
  const int shrink = std::min(height_lost, std::max(0, log_left));
  if (width >= maximumWidth() && shrink == 0) return;
  const double across = static_cast<double>(width) / maximumWidth();
  const auto scaled = [across](int x) { return static_cast<int>(std::lround(x * across)); };
  for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (control->isWindow()) continue;
    const QRect place = control->geometry();
    const int left = scaled(place.left());
    control->setGeometry(left, place.top(), scaled(place.left() + place.width()) - left,
                         place.height() - (control == ZEPRichEdit ? shrink : 0));
  }
  setFixedSize(width, maximumHeight() - shrink);
}

void TZEPForm::FormCreate() {
  CompressButton->setText(Text(text::kCompressCaption));
  DecompressButton->setText(Text(text::kDecompressCaption));
  CancelButton->setText(Text(text::kCancelCaption));
  ShowButton->setText(Text(text::kShowCaption));
}

void TZEPForm::mouseReleaseEvent(QMouseEvent* event) {
  // Controls take their own clicks, so what arrives here hit the surface.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    if (!working_) emit Clicked();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void TZEPForm::keyPressEvent(QKeyEvent* event) {
  // Escape comes here when the shortcut did not take it (no active window).
  if (event->key() == Qt::Key_Escape && working_) {
    CancelButtonClick();
    return;
  }
  // Buttons outside a dialog leave Enter unused; it presses them as Space.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  auto* button = qobject_cast<QAbstractButton*>(focusWidget());
  if (enter && event->modifiers() == Qt::NoModifier && button != nullptr && button->isEnabled()) {
    button->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TZEPForm::AskFile(const char* title, const QString& default_ext, const char* pattern) {
  ZEPOpenDialog.SetTitle(Text(title));
  ZEPOpenDialog.SetDefaultExt(default_ext);
  ZEPOpenDialog.SetFileName(Text(pattern));
  if (!ZEPOpenDialog.Execute()) return false;
  DisplayLine->setText(ZEPOpenDialog.FileName());
  return true;
}

void TZEPForm::CompressButtonClick() {
  if (Working() || !AskFile(text::kCompressTitle, QString(), kEveryFile)) return;
  Begin({{DisplayLine->text(), true, ++requests_, QString(), std::nullopt}});
}

void TZEPForm::DecompressButtonClick() {
  if (Working() || !AskFile(text::kDecompressTitle, Text(text::kCompressedExtension),
                            text::kCompressedPattern)) {
    return;
  }
  // A name refused here leaves the log as it was.
  const QString refusal = NameRefusal(ToPath(DisplayLine->text()));
  if (!refusal.isEmpty()) {
    hfm::ui::MessageDlg(this, refusal);
    return;
  }
  Begin({{DisplayLine->text(), false, ++requests_, QString(), std::nullopt}});
}

void TZEPForm::ShowButtonClick() {
  if (!written_.isEmpty()) hfm::ui::ShowInFolder(written_);
}

void TZEPForm::CancelButtonClick() {
  if (!working_) return;
  // Files still waiting were part of what the user asked to stop.
  dropped_ += std::exchange(waiting_, {});
  ShowWaiting();
  operation_.Cancel();
}

void TZEPForm::OpenFiles(const QStringList& paths, hfm::ui::FileCommand command) {
  QList<Job> jobs;
  ++requests_;
  for (const QString& path : paths) {
    // By name, a folder is compressed whatever its name.
    bool compress = command == hfm::ui::FileCommand::kCompress;
    if (command == hfm::ui::FileCommand::kByName) {
      compress = QFileInfo(path).isDir() || !path.endsWith(Text(text::kCompressedExtension));
    }
    jobs.append({path, compress, requests_, QString(), std::nullopt});
  }
  if (Working()) {
    waiting_ += jobs;
    ShowWaiting();
  } else if (!jobs.isEmpty()) {
    Begin(std::move(jobs));
  }
}

void TZEPForm::Begin(QList<Job> jobs) {
  ZEPRichEdit->clear();
  written_.clear();
  ShowButton->hide();
  waiting_ = std::move(jobs);
  RunNext();
}

void TZEPForm::RunNext() {
  running_next_ = true;
  while (!waiting_.isEmpty()) {
    Job job = waiting_.takeFirst();
    ShowWaiting();
    DisplayLine->setText(job.path);
    const std::string input = ToPath(job.path);
    if (!job.compress) {
      const QString refusal = NameRefusal(input);
      if (!refusal.isEmpty()) {
        AppendLine(Named(input, refusal), /*error=*/true);
        hfm::ui::MessageDlg(this, refusal);
        continue;
      }
    }
    // A folder goes into one ".tar.hfm" file, which may come back as the
    // folder or as its ".tar" file.
    bool folder = job.compress && QFileInfo(job.path).isDir();
    if (!job.compress && hfm::archive::IsFolderArchive(input)) {
      // Asked once: a second try in another folder keeps the answer.
      if (!job.as_folder) job.as_folder = AskArchive(input);
      if (!job.as_folder) {
        AppendLine(Named(input, Text(text::kArchiveSkipped)));
        continue;
      }
      folder = *job.as_folder;
    }
    std::string output;
    if (folder) {
      output = job.compress ? hfm::archive::ArchiveName(input) : hfm::archive::FolderName(input);
    } else {
      output = job.compress ? hfm::CompressedName(input) : hfm::RestoredName(input);
    }
    if (!job.folder.isEmpty()) output = Into(job.folder, output);
    // Asked before the work starts; what appears at the output path later
    // is kept by the codec, which is then told not to replace.
    const bool replace = Occupied(output);
    const bool folder_there = replace && QFileInfo(FromPath(output)).isDir();
    if (replace && !AskReplace(job, Shown(output), folder_there)) {
      AppendLine(Named(
          input, Text(folder_there ? text::kFolderSkipped : text::kSkipped).arg(Shown(output))));
      continue;
    }
    const QString started =
        Text(job.compress ? text::kCompressStarted : text::kDecompressStarted) + Now();
    AppendLine(started);
    hfm::ui::Announce(this, Named(input, started));
    current_ = job;
    input_ = input;
    output_ = output;
    running_next_ = false;
    SetWorking(true);
    elapsed_.start();
    using Kind = hfm::ui::Operation::Kind;
    const Kind kind = folder ? (job.compress ? Kind::kCompressFolder : Kind::kRestoreFolder)
                             : (job.compress ? Kind::kCompress : Kind::kDecompress);
    operation_.Start(kind, input, output, replace);
    return;
  }
  running_next_ = false;
  SetWorking(false);
}

bool TZEPForm::OfferElsewhere(const Job& job, const QString& reason) {
  const QString name = Shown(output_.substr(output_.rfind('/') + 1));
  QMessageBox question(QMessageBox::Question, Text(text::kElsewhereTitle),
                       Text(text::kElsewhereQuestion).arg(name, reason), QMessageBox::NoButton,
                       this);
  question.setTextFormat(Qt::PlainText);
  QPushButton* choose = question.addButton(Text(text::kElsewhereChoose), QMessageBox::AcceptRole);
  QPushButton* cancel = question.addButton(Text(text::kElsewhereCancel), QMessageBox::RejectRole);
  question.setDefaultButton(choose);
  question.setEscapeButton(cancel);
  question.exec();
  if (question.clickedButton() != choose) return false;
  // The folder chosen last time, while it stands: a batch from one
  // read-only folder most often goes to one place.
  const QString start = QFileInfo(elsewhere_).isDir() ? elsewhere_ : QDir::homePath();
  const std::optional<QString> folder =
      hfm::ui::ChooseFolder(this, Text(text::kElsewhereFolderTitle).arg(name), start);
  if (!folder) return false;
  elsewhere_ = *folder;
  Job again = job;
  again.folder = *folder;
  waiting_.prepend(again);
  return true;
}

bool TZEPForm::AskReplace(const Job& job, const QString& output, bool folder) {
  if (replace_all_ && replace_all_request_ == job.request) return *replace_all_;
  QMessageBox question(
      QMessageBox::Question, Text(folder ? text::kReplaceFolderTitle : text::kReplaceTitle),
      Text(folder ? text::kReplaceFolderQuestion : text::kReplaceQuestion).arg(output),
      QMessageBox::NoButton, this);
  question.setTextFormat(Qt::PlainText);
  QPushButton* replace = question.addButton(Text(text::kReplace), QMessageBox::AcceptRole);
  QPushButton* all = nullptr;
  QPushButton* none = nullptr;
  // The answers for every file only when more files of the request wait.
  if (std::any_of(waiting_.begin(), waiting_.end(),
                  [&job](const Job& next) { return next.request == job.request; })) {
    all = question.addButton(Text(text::kReplaceAll), QMessageBox::YesRole);
    none = question.addButton(Text(text::kReplaceNone), QMessageBox::NoRole);
  }
  QPushButton* cancel = question.addButton(Text(text::kReplaceCancel), QMessageBox::RejectRole);
  question.setDefaultButton(cancel);
  question.setEscapeButton(cancel);
  question.exec();
  const QAbstractButton* answer = question.clickedButton();
  if (answer == nullptr) return false;
  if (answer == all || answer == none) {
    replace_all_ = answer == all;
    replace_all_request_ = job.request;
  }
  return answer == replace || answer == all;
}

std::optional<bool> TZEPForm::AskArchive(const std::string& archive) {
  const std::string folder = hfm::archive::FolderName(archive);
  QMessageBox question(
      QMessageBox::Question, Text(text::kArchiveTitle),
      Text(text::kArchiveQuestion)
          .arg(ShownName(archive), ShownName(folder), ShownName(hfm::RestoredName(archive))),
      QMessageBox::NoButton, this);
  question.setTextFormat(Qt::PlainText);
  QPushButton* as_folder = question.addButton(Text(text::kRestoreFolder), QMessageBox::AcceptRole);
  QPushButton* as_tar = question.addButton(Text(text::kRestoreTar), QMessageBox::AcceptRole);
  QPushButton* cancel = question.addButton(Text(text::kArchiveCancel), QMessageBox::RejectRole);
  question.setDefaultButton(as_folder);
  question.setEscapeButton(cancel);
  question.exec();
  const QAbstractButton* answer = question.clickedButton();
  if (answer == as_folder) return true;
  if (answer == as_tar) return false;
  return std::nullopt;
}

void TZEPForm::LogContextMenu(const QPoint& at) {
  // The log's own entries (copy, select all...), then the help.
  QMenu* menu = ZEPRichEdit->createStandardContextMenu(at);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addSeparator();
  QAction* help =
      menu->addAction(Text(text::kHelpAction), this, [this] { hfm::ui::ShowHelp(this); });
  help->setShortcut(QKeySequence(Qt::Key_F1));
  menu->addAction(Text(text::kAboutAction), this, [this] { hfm::ui::ShowAbout(this); });
  menu->popup(ZEPRichEdit->viewport()->mapToGlobal(at));
}

void TZEPForm::OperationProgress(int percent) { ProgressBar->setValue(percent); }

void TZEPForm::OperationFinished() {
  // Also called at once by closeEvent(); the queued signal then finds
  // nothing left to do.
  if (!operation_.Running()) return;
  operation_.Join();
  if (const std::exception_ptr error = operation_.error()) {
    // Shown like any exception that escapes a handler; the start line stays.
    waiting_.clear();
    dropped_.clear();
    SetWorking(false);
    std::rethrow_exception(error);
  }
  const bool compress = Compressing(operation_.kind());
  const bool cancelled = operation_.status() == static_cast<int>(hfm::Status::kCancelled);
  const char* ended = compress ? text::kCompressEnded : text::kDecompressEnded;
  if (cancelled) {
    ended = compress ? text::kCompressCancelled : text::kDecompressCancelled;
    dropped_ += std::exchange(waiting_, {});
  } else if (!operation_.result()) {
    ended = compress ? text::kCompressFailed : text::kDecompressFailed;
  }
  AppendLine(Text(ended) + Now());
  QString result = QString::fromStdString(operation_.message());
  if (operation_.result()) {
    ProgressBar->setValue(ProgressBar->maximum());
    written_ = QFile::decodeName(QByteArray::fromStdString(output_));
    // The ratio names the output already; shown escaped.
    const QString raw = QString::fromStdString(output_);
    if (compress && result.startsWith(raw)) {
      result = Shown(output_) + result.mid(raw.size());
    } else {
      result = Named(input_, result);
    }
  } else {
    const int error = cancelled ? 0 : operation_.system_error();
    result = Named(input_, FromUtf8(hfm::WithSystemReason(operation_.message(), error)));
  }
  // A cancel is what the user asked for, not an error.
  AppendLine(result, /*error=*/!operation_.result() && !cancelled);
  for (const std::string& skipped : operation_.skipped()) {
    AppendLine(Named(EntryPath(input_, skipped), FromUtf8(hfm::archive::text::kSkipped)));
  }
  hfm::ui::Announce(this, result);
  for (const Job& job : std::exchange(dropped_, {})) {
    AppendLine(Named(ToPath(job.path), Text(text::kDropped)));
  }
  // Someone who turned to other work while a long one ran hears of its end.
  if (elapsed_.elapsed() > kNotifyAfterMs && !isActiveWindow()) {
    hfm::ui::Notify(Text(ended) + Now(), result);
  }
  const int error = operation_.system_error();
  if (operation_.output_not_made() && RefusedByFolder(error)) {
    OfferElsewhere(current_, FromUtf8(hfm::SystemReason(error)));
  }
  RunNext();
}

void TZEPForm::SetWorking(bool working) {
  if (working) ProgressBar->setValue(0);
  if (working == working_) return;
  working_ = working;
  if (working) {
    // Disabling the focused button would pass the focus down the chain.
    focus_before_ = focusWidget();
    ProgressBar->show();
    CancelButton->show();
    CancelButton->setFocus();
    CompressButton->setEnabled(false);
    DecompressButton->setEnabled(false);
    setCursor(Qt::BusyCursor);
  } else {
    // Back where it was before the cancel button is hidden, which would
    // pass it on to the log: a screen reader would announce both.
    CompressButton->setEnabled(true);
    DecompressButton->setEnabled(true);
    (focus_before_ != nullptr ? focus_before_.data() : CompressButton)->setFocus();
    ProgressBar->hide();
    CancelButton->hide();
    unsetCursor();
  }
  ShowButton->setVisible(!working && !written_.isEmpty());
  ShowWaiting();
  hfm::ui::BusyChanged(this);
}

void TZEPForm::ShowWaiting() {
  const qsizetype count = waiting_.size();
  const bool shown = working_ && count > 0;
  if (shown) {
    const QString text = count == 1 ? Text(text::kWaitingOne) : Text(text::kWaitingMany).arg(count);
    WaitingLabel->setText(text);
    WaitingLabel->setAccessibleDescription(text);
    QStringList names;
    for (const Job& job : waiting_.mid(0, 10))
      names << Shown(ToPath(QFileInfo(job.path).fileName()));
    if (count > 10) names << QStringLiteral("…");
    WaitingLabel->setToolTip(names.join(u'\n'));
  }
  WaitingLabel->setVisible(shown);
  // The count takes the end of the bar's room, the strip's gap between them.
  const int gap = CancelButton->x() - WaitingLabel->geometry().right() - 1;
  const int right = shown ? WaitingLabel->x() - gap - 1 : WaitingLabel->geometry().right();
  ProgressBar->resize(right - ProgressBar->x() + 1, ProgressBar->height());
}

void TZEPForm::AppendLine(const QString& text, bool error) {
  // Each line carries its own format: Qt's appendPlainText() would copy
  // that of the text cursor, wherever the user left it.
  QTextCharFormat format;
  if (error) {
    format.setForeground(ErrorColour(ZEPRichEdit->palette()));
    format.setFontWeight(QFont::Bold);
  }
  QTextDocument* log = ZEPRichEdit->document();
  QTextCursor end(log);
  end.movePosition(QTextCursor::End);
  if (!log->isEmpty()) end.insertBlock(QTextBlockFormat(), QTextCharFormat());
  end.insertText(text, format);
  ZEPRichEdit->verticalScrollBar()->setValue(ZEPRichEdit->verticalScrollBar()->maximum());
}

void TZEPForm::closeEvent(QCloseEvent* event) {
  if (!working_) {
    QWidget::closeEvent(event);
    return;
  }
  const bool compress = Compressing(operation_.kind());
  QMessageBox question(QMessageBox::Question, Text(text::kCloseTitle),
                       Text(compress ? text::kCloseCompressing : text::kCloseDecompressing),
                       QMessageBox::NoButton, this);
  QPushButton* stop = question.addButton(Text(text::kCloseStop), QMessageBox::AcceptRole);
  QPushButton* keep = question.addButton(Text(text::kCloseContinue), QMessageBox::RejectRole);
  question.setDefaultButton(keep);
  question.setEscapeButton(keep);
  question.exec();
  if (question.clickedButton() != stop) {
    event->ignore();
    return;
  }
  // The work may have ended while the question was open.
  CancelButtonClick();
  OperationFinished();
  QWidget::closeEvent(event);
}

bool TZEPForm::AnswerDrag(QDropEvent* event) {
  const bool takes = !working_ && !LocalFiles(event->mimeData()).isEmpty();
  if (takes) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
  return takes;
}

void TZEPForm::dragEnterEvent(QDragEnterEvent* event) { AnswerDrag(event); }

void TZEPForm::dragMoveEvent(QDragMoveEvent* event) { AnswerDrag(event); }

void TZEPForm::dropEvent(QDropEvent* event) {
  if (AnswerDrag(event)) OpenFiles(LocalFiles(event->mimeData()));
}

bool TZEPForm::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (LocalFiles(drop->mimeData()).isEmpty()) break;  // text: the control's own
      if (event->type() == QEvent::Drop) {
        dropEvent(drop);
      } else {
        AnswerDrag(drop);
      }
      return true;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}
