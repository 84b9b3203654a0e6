#include "Module1.h"
#include "frmMsg.h"
#include "testing/qt_test.h"

#include <ntsys/qtui.h>

#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using ntsys::ui::pixels_to_twips_x;
using ntsys::ui::pixels_to_twips_y;

namespace {

// A rectangle as twips, to compare with the window's design.
QRect twips_of(const QRect& pixels) {
    // A twip is 1/1440 inch, so at 96 dots per inch a pixel is 15 twips: a form 340 by 102 pixels
    // gives 5100 by 1530. The design's numbers are multiples of 15, so nothing is lost to rounding
    // there.
    return QRect(pixels_to_twips_x(pixels.x()), pixels_to_twips_y(pixels.y()),
                 pixels_to_twips_x(pixels.width()), pixels_to_twips_y(pixels.height()));
}

// Counts exact matches only. Smoothed edges of letters blend into the background and are not
// counted, so the callers ask for a minimum and not for an exact number.
int count_pixels_of(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixel(x, y) == colour;
    return count;
}

const QRgb dark_red = qRgb(0xC0, 0x00, 0x00);

// Starts the program as the service hosts do: hidden, the message handed over with the command line.
bool start_notecard(QProcess& process, const QStringList& words) {
    // Begins with the inherited environment, so the program still finds its libraries and
    // settings, and replaces only the three variables below.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The words are joined with single blanks after the program's path, the form that MessageOf
    // takes apart again.
    environment.insert(QStringLiteral("NTSYS_COMMAND_LINE"),
                       QStringLiteral(NOTECARD_PROGRAM " ") + words.join(QLatin1Char(' ')));
    environment.insert(QStringLiteral("NTSYS_SHOW_WINDOW"), QStringLiteral("0"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(NOTECARD_PROGRAM), words);
    return process.waitForStarted(10000);
}

} // namespace

class tst_frmMsg : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs these slots in the order of declaration. A slot ending in _data is not a test:
    // it supplies the rows for the test of the same name.
    void startedHiddenIsShownTopmostAndCentred();
    void layoutInTwips();
    void messageIsShownVerbatim_data();
    void messageIsShownVerbatim();
    void longMessageIsCutOff();
    void closedByOkEnterAndEsc_data();
    void closedByOkEnterAndEsc();
    void screenshot();
    void eachStartIsItsOwnLivingProcess();
    void optionsInTheMessageAreText();

  private:
    // A loaded and shown window with the message, as Module1 makes it.
    void show(frmMsg& form, const QString& message) {
        // The text has to be set first, because Form_Load copies it into the label during the
        // first Show.
        form.LetMessage(message);
        form.Show();
        // A failing QVERIFY returns from this helper only; the calling test goes on but is still
        // marked as failed.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    }
};

// Started hidden with an empty message, as a caller may start it: Form_Load still shows the
// window, above the others and centred, and unloading it ends the program's event loop.
void tst_frmMsg::startedHiddenIsShownTopmostAndCentred() {
    // A precondition of the run: unless the test program itself was started hidden, the visibility
    // check below would prove nothing.
    QCOMPARE(ntsys::ui::startup_show_window(), 0);
    frmMsg form;
    Module1::Main(form);
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY2(form.isVisible(), "Form_Load shows the window although the start was hidden");
    QVERIFY(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The label is created with a placeholder text, so an empty label shows that Form_Load has
    // replaced it.
    QCOMPARE(form.findChild<QLabel*>(QStringLiteral("lblMessage"))->text(), QString());
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QPoint offset = form.frameGeometry().center() - screen.center();
    // Integer halves can put the centre off by a pixel: in an area 801 wide, a window 340 wide
    // starts at 230 and has its centre at 399, against the area's 400.
    QVERIFY2(offset.manhattanLength() <= 1,
             qPrintable(QStringLiteral("off centre by %1,%2").arg(offset.x()).arg(offset.y())));

    // Sent from a timer so that the key arrives once exec is running; a quit requested before the
    // loop starts would be lost and the loop would not end.
    QTimer::singleShot(0, &form, [&form] { QTest::keyClick(&form, Qt::Key_Return); });
    QTimer deadline; // Fails the run instead of hanging it when the window never unloads.
    deadline.setSingleShot(true);
    // Leaving with 1 makes the comparison with 0 below fail, which tells a timeout from a proper
    // end.
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    deadline.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!form.isVisible());
}

void tst_frmMsg::layoutInTwips() {
    frmMsg form;
    show(form, QStringLiteral("x"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Generic Message"));
    QCOMPARE(form.windowType(), Qt::Tool);
    Qt::WindowFlags flags = form.windowFlags();
    for (auto button : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                        Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
        QVERIFY2(!flags.testFlag(button), qPrintable(QString::number(button, 16)));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    // Equal minimum and maximum sizes mean that the window cannot be resized.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(twips_of(form.rect()), QRect(0, 0, 5100, 1530));

    // The parts are looked up by object name, since the form's members are private; renaming them
    // in the form would break these tests.
    auto* label = form.findChild<QLabel*>(QStringLiteral("lblMessage"));
    auto* button = form.findChild<QPushButton*>(QStringLiteral("cmdOK"));
    QVERIFY(label != nullptr && button != nullptr);
    QCOMPARE(twips_of(label->geometry()), QRect(120, 90, 4785, 975));
    QCOMPARE(twips_of(button->geometry()), QRect(2220, 1140, 615, 345));
    QCOMPARE(label->font().pointSize(), 12);
    QVERIFY(label->font().bold());
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0xC0, 0x00, 0x00));
    QCOMPARE(label->alignment(), Qt::AlignHCenter | Qt::AlignTop);
    QVERIFY(label->wordWrap());
    QCOMPARE(button->text(), QStringLiteral("OK"));
    QVERIFY(button->isDefault());
}

void tst_frmMsg::messageIsShownVerbatim_data() {
    QTest::addColumn<QByteArray>("commandLine");
    QTest::addColumn<QString>("message");
    QTest::newRow("caller's form") << QByteArray("Notecard.EXE Time for lunch -- are you buying?")
                                   << QStringLiteral("Time for lunch -- are you buying?");
    // Only the blanks directly after the program name are dropped. Quotes, double blanks and
    // blanks at the end belong to the message.
    QTest::newRow("quotes and blanks kept") << QByteArray("Notecard.EXE \"quoted\"  two  blanks  ")
                                            << QStringLiteral("\"quoted\"  two  blanks  ");
    // The name ends at position 12; the six blanks and tabs after it are skipped, so the message
    // starts at 18.
    QTest::newRow("blanks after the name dropped")
        << QByteArray("Notecard.EXE   \t  x") << QStringLiteral("x");
    // A quoted name ends at its closing quote, so the blank inside the path does not cut it short.
    QTest::newRow("quoted program path")
        << QByteArray("\"/opt/my apps/Notecard\"  a \"b\"") << QStringLiteral("a \"b\"");
    // With nothing after the name the position reaches the end of the line and the message is
    // empty, as in the two rows that follow.
    QTest::newRow("name only") << QByteArray("Notecard.EXE") << QString();
    QTest::newRow("name and blanks") << QByteArray("Notecard.EXE   ") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    // Covers both decoding, where bytes of the command line are read as UTF-8, and display, where
    // tags and entities must stay literal.
    QTest::newRow("UTF-8") << QByteArray("Notecard.EXE Grüße <b>&amp;</b>")
                           << QStringLiteral("Grüße <b>&amp;</b>");
}

void tst_frmMsg::messageIsShownVerbatim() {
    QFETCH(QByteArray, commandLine);
    QFETCH(QString, message);
    // Checked in two stages, first the text cut from the command line and then the label's, so a
    // failure shows which of them changed it.
    QString taken = Module1::MessageOf(std::string_view(commandLine.constData(), commandLine.size()));
    QCOMPARE(taken, message);
    frmMsg form;
    show(form, taken);
    auto* label = form.findChild<QLabel*>(QStringLiteral("lblMessage"));
    QCOMPARE(label->text(), message);
    // With Qt's automatic text format, a message containing tags could be drawn as rich text while
    // text() still returned it unchanged.
    QCOMPARE(label->textFormat(), Qt::PlainText);
}

void tst_frmMsg::longMessageIsCutOff() {
    frmMsg form;
    // 38 characters twelve times make 456, far more than the label can hold.
    QString message = QStringLiteral("A message far too long for the label, ").repeated(12);
    show(form, message);
    auto* label = form.findChild<QLabel*>(QStringLiteral("lblMessage"));
    // Lays the text out at the label's width with plenty of height; the rectangle that comes back
    // is as high as the wrapped text needs.
    QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 10000),
                                                     Qt::TextWordWrap | Qt::AlignHCenter, message);
    QVERIFY2(needed.height() > 2 * label->height(), "the text needs far more room than the label has");
    // Neither label nor window may grow to fit the text; what does not fit is cut off.
    QCOMPARE(twips_of(label->geometry()), QRect(120, 90, 4785, 975));
    QCOMPARE(twips_of(form.rect()), QRect(0, 0, 5100, 1530));
    // Three whole lines fit: the text reaches the label's lower part, not only its first line.
    QImage picture = label->grab().toImage();
    // The lower third of the picture: at 65 pixels high, 21 rows from row 43 on.
    QImage lower = picture.copy(0, picture.height() * 2 / 3, picture.width(), picture.height() / 3);
    QVERIFY(count_pixels_of(lower, dark_red) > 0);
}

void tst_frmMsg::closedByOkEnterAndEsc_data() {
    QTest::addColumn<int>("key");
    // 0 is no key to send; the test takes it as a click on the button.
    QTest::newRow("OK clicked") << 0;
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void tst_frmMsg::closedByOkEnterAndEsc() {
    QFETCH(int, key);
    frmMsg form;
    // Connected before the window is shown, so no finished signal can be missed.
    QSignalSpy finished(&form, &QDialog::finished);
    show(form, QStringLiteral("close me"));
    // Keys go where a user's would, to the widget with the focus. What that widget does not handle
    // travels up to the dialog, which turns Enter into a click on the default button and Esc into
    // reject.
    QWidget* target = form.focusWidget() != nullptr ? form.focusWidget() : &form;
    if (key == 0)
        QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("cmdOK")), Qt::LeftButton);
    else
        QTest::keyClick(target, Qt::Key(key));
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 5000);
    // Exactly one signal for each way of closing. On Esc, reject only clicks the button, so the
    // window is finished once, by cmdOK_Click.
    QCOMPARE(finished.count(), 1);
}

void tst_frmMsg::screenshot() {
    frmMsg form;
    show(form, QStringLiteral("Time for lunch -- are you buying?"));
    // grab renders the widget into an image itself, so this works without a real screen.
    QImage picture = form.grab().toImage();
    QVERIFY2(count_pixels_of(picture, dark_red) > 50, "the message is drawn in dark red");
    // The environment can redirect the picture; otherwise it goes to the directory set at build
    // time.
    QString dir = qEnvironmentVariable("NTSYS_ARTEFACT_DIR", QStringLiteral(NOTECARD_ARTEFACT_DIR));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(picture.save(dir + QStringLiteral("/notecard.png")));
}

// The program itself, started twice as the service hosts start it (hidden, the message handed
// over with the command line): both processes start and live on with their windows.
void tst_frmMsg::eachStartIsItsOwnLivingProcess() {
    QProcess first;
    QProcess second;
    // The first process is still meant to be running when the second starts, so a program that
    // allowed only one instance would fail here.
    for (QProcess* process : {&first, &second}) {
        QStringList words = {QStringLiteral("Time"), QStringLiteral("for"), QStringLiteral("lunch")};
        QVERIFY2(start_notecard(*process, words), qPrintable(process->errorString()));
    }
    // Here a timeout is the success: waitForFinished returns false when the process is still
    // running after 1.5 seconds. If it did end, its error output becomes the message.
    QVERIFY2(!first.waitForFinished(1500), qPrintable(QString::fromLocal8Bit(first.readAllStandardError())));
    QCOMPARE(second.state(), QProcess::Running);
    for (QProcess* process : {&first, &second}) {
        process->terminate();
        // Waiting here lets the process end in order; a QProcess destroyed while its program runs
        // would kill it.
        QVERIFY(process->waitForFinished(10000));
    }
}

// The message is all of the command line: words that the window toolkit would take as its own
// options (another platform, display or style) are only text, and the window comes up as usual.
void tst_frmMsg::optionsInTheMessageAreText() {
    QProcess notecard;
    // If these words reached the toolkit as options, "-platform nowhere" would name a platform
    // that cannot be loaded and the program would end at once, well within the wait below.
    QStringList words = {QStringLiteral("-platform"), QStringLiteral("nowhere"), QStringLiteral("-display"),
                         QStringLiteral(":999"),      QStringLiteral("-style"),  QStringLiteral("nowhere")};
    QVERIFY2(start_notecard(notecard, words), qPrintable(notecard.errorString()));
    // Still running after the wait means the window came up; otherwise the exit code and the error
    // output are reported.
    QVERIFY2(!notecard.waitForFinished(1500),
             qPrintable(QStringLiteral("ended with %1: %2")
                            .arg(notecard.exitCode())
                            .arg(QString::fromLocal8Bit(notecard.readAllStandardError()))));
    notecard.terminate();
    QVERIFY(notecard.waitForFinished(10000));
}

NTSYS_QT_TEST(tst_frmMsg)
#include "tst_frmMsg.moc"
