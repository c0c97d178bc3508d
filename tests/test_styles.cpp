// Style files beside the executable, the six containers and the style chooser.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <unistd.h>

#include "support/formfixture.h"

namespace {

struct TNameCase {
  const char* Name;
  const char* Path;  // after the executable's folder
};

TEST(StyleFileNameTest, AddsTheExtensionOnlyWhenTheNameHasNone) {
  const TNameCase Cases[] = {
      {"air", "styles/air.orcastyle"},     {"air.css", "styles/air.css"},
      {"air.", "styles/air."},             {"a.b/c", "styles/a.b/c.orcastyle"},
      {"a/b.c", "styles/a/b.c"},           {"a.b\\c", "styles/a.b\\c.orcastyle"},
      {"", "styles/.orcastyle"},
  };
  for (const TNameCase& Case : Cases)
    EXPECT_EQ(StyleFileName(QString::fromLatin1(Case.Name)), ExecutableFolder() + QByteArray(Case.Path)) << Case.Name;
  EXPECT_EQ(ExecutableFolder(), QFile::encodeName(QCoreApplication::applicationDirPath() + "/"));
}

class StyleTest : public TFormFixture {
 protected:
  void CreateWithStyle(const char* Stored) {
    if (Stored) {
      QByteArray File = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n  <window style=\"";
      WriteSettingsFile(File + Stored + "\"/>\n</config>\n");
    }
    CreateForm(ClosedLoopbackURL());
  }
  QImage Grab() {
    Form->show();
    QCoreApplication::processEvents();
    return Form->grab().toImage();
  }
};

TEST_F(StyleTest, EachContainerReadsItsFileAtCreation) {
  CreateWithStyle(nullptr);
  const std::pair<TD2Resources*, const char*> Containers[] = {
      {Form->AirStyle, "air"},         {Form->BlendStyle, "blend"},   {Form->DefaultStyle, "default"},
      {Form->ExtremeStyle, "extreme"}, {Form->ModernStyle, "modern"}, {Form->VistaStyle, "vista"}};
  for (const auto& [Container, Name] : Containers) {
    EXPECT_EQ(Container->FileName(), StyleFileName(Name));
    EXPECT_FALSE(Container->Resource().isEmpty()) << Name;
  }
  EXPECT_EQ(Form->ControlsScene->Style(), Form->VistaStyle);
  EXPECT_EQ(Form->ControlsScene->styleSheet(), Form->VistaStyle->Resource());
}

TEST_F(StyleTest, StoredIndexIsTakenThroughTheChooser) {
  struct TCase {
    const char* Stored;
    int Index;
    const char* Shown;
    bool Vista;
  };
  const TCase Cases[] = {{nullptr, 5, "Vista", true}, {"5", 5, "Vista", true}, {"2", 2, "Default", false},
                         {"9", 9, "", true},          {"-3", -1, "", true}};
  for (const TCase& Case : Cases) {
    CreateWithStyle(Case.Stored);
    EXPECT_EQ(Form->StylePopupBox->Value(), Case.Index);
    EXPECT_EQ(Form->StylePopupBox->PopupBox()->text(), Case.Shown);
    EXPECT_EQ(Form->ControlsScene->Style() == Form->VistaStyle, Case.Vista) << Case.Index;
    // The layout's style and the Vista file count once each; a stored style once more.
    EXPECT_EQ(Form->ControlsScene->RestyleCount(), Case.Vista ? 2 : 3) << Case.Index;
    DestroyForm();
    if (Case.Stored) {
      EXPECT_TRUE(ReadSettingsFile().contains("style=\"" + QByteArray::number(Case.Index) + "\""));
    }
  }
  EXPECT_TRUE(Errors.empty());
}

TEST_F(StyleTest, ChoosingRestylesAtOnceAndTheSameStyleChangesNothing) {
  CreateWithStyle(nullptr);
  TD2PopupBox* Chooser = Form->StylePopupBox->PopupBox();
  const int Before = Form->ControlsScene->RestyleCount();
  Chooser->SetItemIndex(5);
  EXPECT_EQ(Form->ControlsScene->RestyleCount(), Before);
  Chooser->Popup();
  const QList<QAction*> Entries = Chooser->Menu()->actions();
  ASSERT_EQ(Entries.size(), 6);
  EXPECT_TRUE(Entries[5]->isChecked());
  Entries[5]->trigger();
  EXPECT_EQ(Form->ControlsScene->RestyleCount(), Before);
  Entries[0]->trigger();
  EXPECT_EQ(Chooser->ItemIndex(), 0);
  EXPECT_EQ(Form->ControlsScene->Style(), Form->AirStyle);
  EXPECT_EQ(Form->ControlsScene->styleSheet(), Form->AirStyle->Resource());
  Chooser->Menu()->close();
  // Indexes that name no style leave the scene as it is.
  TQuorvixFormProbe::ApplyStyle(*Form, 6);
  TQuorvixFormProbe::ApplyStyle(*Form, -1);
  EXPECT_EQ(Form->ControlsScene->Style(), Form->AirStyle);
}

QStringList StyleWarnings;

TEST_F(StyleTest, EveryStyleLooksDifferentAndParsesCleanly) {
  StyleWarnings.clear();
  const QtMessageHandler Previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& Text) {
    if (Text.contains("style", Qt::CaseInsensitive)) StyleWarnings << Text;
  });
  CreateWithStyle(nullptr);
  std::vector<QImage> Looks;
  for (int Index = 0; Index < 6; ++Index) {
    Form->StylePopupBox->PopupBox()->SetItemIndex(Index);
    Looks.push_back(Grab());
  }
  Form->ControlsScene->SetStyle(nullptr);
  Looks.push_back(Grab());  // the built-in look
  for (std::size_t A = 0; A < Looks.size(); ++A)
    for (std::size_t B = A + 1; B < Looks.size(); ++B) EXPECT_NE(Looks[A], Looks[B]) << A << " and " << B;
  qInstallMessageHandler(Previous);
  EXPECT_TRUE(StyleWarnings.isEmpty()) << StyleWarnings.join('\n').toStdString();
}

TEST(StyleFileTest, StylesKeepTheLayoutsFontsAndOpenListsBelowTheBox) {
  for (const char* Name : {"air", "blend", "default", "extreme", "modern", "vista"}) {
    QFile File(StyleFileName(Name));
    ASSERT_TRUE(File.open(QIODevice::ReadOnly)) << Name;
    const QString Sheet = QString::fromUtf8(File.readAll());
    EXPECT_TRUE(Sheet.contains("combobox-popup: 0")) << Name;
    EXPECT_FALSE(Sheet.contains("font")) << Name;
    EXPECT_FALSE(Sheet.contains("url(")) << Name;
  }
}

TEST(StyleContainerTest, MissingOrOversizedFileIsIgnoredAndTheSameNameChangesNothing) {
  TD2Resources Container(nullptr);
  TD2Scene Scene(nullptr);
  Scene.SetStyle(&Container);
  const int Before = Scene.RestyleCount();
  Container.SetFileName(QByteArray("/nonexistent/styles/air.orcastyle"));
  EXPECT_TRUE(Container.Resource().isEmpty());
  EXPECT_EQ(Scene.RestyleCount(), Before);
  EXPECT_TRUE(Scene.styleSheet().isEmpty());
  // A folder in place of the file is no file either.
  QTemporaryDir NotAFile;
  Container.SetFileName(NotAFile.path());
  EXPECT_TRUE(Container.Resource().isEmpty());

  QTemporaryDir Folder;
  const QString Path = Folder.path() + "/x.orcastyle";
  QFile File(Path);
  ASSERT_TRUE(File.open(QIODevice::WriteOnly));
  File.write("TD2Button { color: red; }");
  File.close();
  Container.SetFileName(Path);
  EXPECT_EQ(Scene.styleSheet(), "TD2Button { color: red; }");
  EXPECT_EQ(Scene.RestyleCount(), Before + 1);
  Container.SetFileName(Path);
  EXPECT_EQ(Scene.RestyleCount(), Before + 1);
  Scene.SetStyle(&Container);
  EXPECT_EQ(Scene.RestyleCount(), Before + 1);

  // A file far larger than any style counts as missing; one at the bound is read.
  const QByteArray Rule = "TD2Label { color: blue; }";
  const QString Large = Folder.path() + "/large.orcastyle";
  QFile LargeFile(Large);
  ASSERT_TRUE(LargeFile.open(QIODevice::WriteOnly));
  LargeFile.write(Rule + QByteArray(TD2Resources::MaxFileSize - Rule.size() + 1, ' '));
  LargeFile.close();
  Container.SetFileName(Large);
  EXPECT_EQ(Scene.styleSheet(), "TD2Button { color: red; }");
  EXPECT_EQ(Scene.RestyleCount(), Before + 1);
  ASSERT_TRUE(LargeFile.resize(TD2Resources::MaxFileSize));
  Container.SetFileName(Path);
  Container.SetFileName(Large);
  EXPECT_EQ(Container.Resource().size(), TD2Resources::MaxFileSize);
  EXPECT_TRUE(Scene.styleSheet().startsWith(Rule));
}

// The style lookup of a copy of the program elsewhere, and of a link to it.
QStringList ProbeStyles(const QString& Executable) {
  QProcess Probe;
  Probe.start(Executable, {});
  if (!Probe.waitForFinished(30000)) {
    Probe.kill();
    return {};
  }
  return QString::fromUtf8(Probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

TEST(StyleLookupTest, StylesAreFoundBesideTheLinkTargetAndMissingOnesAreSilent) {
  const QString Real = QStringLiteral(QUORVIX_STYLEPROBE);
  QTemporaryDir Elsewhere;
  const QString Link = Elsewhere.path() + "/linked-probe";
  ASSERT_TRUE(QFile::link(Real, Link));
  const QStringList Linked = ProbeStyles(Link);
  ASSERT_EQ(Linked.size(), 7) << Linked.join('|').toStdString();
  EXPECT_EQ(Linked[0], QFileInfo(Real).canonicalPath() + "/styles/air.orcastyle loaded");
  for (const QString& Line : Linked.mid(1, 5)) EXPECT_TRUE(Line.endsWith(" loaded")) << Line.toStdString();

  const QString Copy = Elsewhere.path() + "/copied-probe";
  ASSERT_TRUE(QFile::copy(Real, Copy));
  const QStringList Copied = ProbeStyles(Copy);
  ASSERT_EQ(Copied.size(), 7) << Copied.join('|').toStdString();
  EXPECT_EQ(Copied[0], QDir(Elsewhere.path()).canonicalPath() + "/styles/air.orcastyle empty");
  for (const QString& Line : Copied.mid(1, 5)) EXPECT_TRUE(Line.endsWith(" empty")) << Line.toStdString();
  EXPECT_EQ(Copied[6], "errors 0");
}

TEST(StyleLookupTest, StylesAreFoundInAProgramFolderNamedInLatin1) {
  namespace fs = std::filesystem;
  QTemporaryDir Elsewhere;
  // "programmé" in Latin-1: a folder name that is not UTF-8.
  const fs::path Folder = fs::path(QFile::encodeName(Elsewhere.path()).toStdString()) / "programm\xE9";
  const fs::path Real = QFile::encodeName(QStringLiteral(QUORVIX_STYLEPROBE)).toStdString();
  fs::create_directory(Folder);
  fs::copy_file(Real, Folder / "probe");
  fs::copy(Real.parent_path() / "styles", Folder / "styles", fs::copy_options::recursive);
  // Started through a link with a plain name: the probe itself finds its real folder.
  const QString Link = Elsewhere.path() + "/probe-link";
  ASSERT_EQ(::symlink((Folder / "probe").c_str(), QFile::encodeName(Link).constData()), 0);
  const QStringList Lines = ProbeStyles(Link);
  ASSERT_EQ(Lines.size(), 7) << Lines.join('|').toStdString();
  for (const QString& Line : Lines.mid(0, 6)) EXPECT_TRUE(Line.endsWith(" loaded")) << Line.toStdString();
  EXPECT_EQ(Lines[6], "errors 0");
  // Qt removes no name that is not UTF-8.
  fs::remove_all(Folder);
}

}  // namespace
