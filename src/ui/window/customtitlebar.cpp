/*
 * Builds the frameless window's title strip and turns mouse input on it into signals and window
 * moves. The constructor lays out the icon, title, "Update log" text and the three buttons, and
 * forwards each button's click as a signal of its own. A release on the changelog text reaches
 * eventFilter, which emits changelogClicked. A left press stores the cursor's offset from the
 * window's corner, and each move with the left button held puts the window back at that offset, so
 * the window follows the cursor.
 */
#include "ui/window/customtitlebar.h"

#include "ui/theme/theme.h"
#include "ui/window/titlebutton.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>

// Only the release counts, so a press that is dragged off the text and released elsewhere does not
// open the changelog.
bool changelogActivatedBy(QEvent::Type type)
{
    return type == QEvent::MouseButtonRelease;
}

CustomTitleBar::CustomTitleBar(QWidget *parent)
    : QWidget(parent)
    , m_iconLabel(new QLabel(this))
    , titleLabel(new QLabel(this))
    , changelogLabel(new QLabel(this))
    , m_minimizeButton(new TitleButton(TitleButton::Minimize, this))
    , m_maximizeButton(new TitleButton(TitleButton::Maximize, this))
    , m_closeButton(new TitleButton(TitleButton::Close, this))
{
    setObjectName(QStringLiteral("customTitleBar"));
    // The height is fixed at 32 pixels, so the layout cannot stretch the strip vertically when the
    // window is resized or maximised.
    setFixedHeight(32);
    setMouseTracking(true);
    // A plain QWidget subclass paints no style-sheet background by itself.
    setAttribute(Qt::WA_StyledBackground, true);
    applyTitleBarStyle(this);

    // 18 by 18 matches the pixmap size that setIcon asks for, so the icon is not rescaled a second
    // time.
    m_iconLabel->setFixedSize(18, 18);
    m_iconLabel->setScaledContents(true);

    titleLabel->setObjectName(QStringLiteral("titleLabel"));

    changelogLabel->setObjectName(QStringLiteral("changelogLabel"));
    changelogLabel->setText(tr("Update log"));
    changelogLabel->setCursor(Qt::PointingHandCursor);
    changelogLabel->setAlignment(Qt::AlignVCenter);
    // Clicks on the text are caught here and handled in eventFilter.
    changelogLabel->installEventFilter(this);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
    layout->addSpacing(6);
    layout->addWidget(titleLabel, 0, Qt::AlignVCenter);
    // The stretch pushes the changelog text and the buttons against the right edge, whatever the
    // title's length.
    layout->addStretch();
    layout->addWidget(changelogLabel, 0, Qt::AlignVCenter);
    layout->addSpacing(12);
    layout->addWidget(m_minimizeButton, 0, Qt::AlignVCenter);
    layout->addWidget(m_maximizeButton, 0, Qt::AlignVCenter);
    layout->addWidget(m_closeButton);

    connect(m_minimizeButton, &QPushButton::clicked, this, &CustomTitleBar::minimizeClicked);
    connect(m_maximizeButton, &QPushButton::clicked, this, &CustomTitleBar::maximizeClicked);
    connect(m_closeButton, &QPushButton::clicked, this, &CustomTitleBar::closeClicked);
    connect(changelogLabel, &QLabel::linkActivated, this, &CustomTitleBar::changelogClicked);
}

void CustomTitleBar::setTitle(const QString &text)
{
    titleLabel->setText(text);
}

void CustomTitleBar::setIcon(const QIcon &icon)
{
    m_iconLabel->setPixmap(icon.pixmap(18, 18));
}

void CustomTitleBar::retranslate()
{
    changelogLabel->setText(tr("Update log"));
}

bool CustomTitleBar::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true consumes the release, so the label itself never sees it.
    if (watched == changelogLabel && changelogActivatedBy(event->type())) {
        emit changelogClicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CustomTitleBar::mousePressEvent(QMouseEvent *event)
{
    // Example: a press at screen point (500, 300) on a window whose corner is at (400, 280) stores
    // (100, 20).
    if (event->button() == Qt::LeftButton)
        m_dragOffset = event->globalPosition().toPoint() - window()->pos();
    QWidget::mousePressEvent(event);
}

void CustomTitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    // MainWindow connects this signal to a toggle between maximised and normal.
    if (event->button() == Qt::LeftButton)
        emit maximizeClicked();
    QWidget::mouseDoubleClickEvent(event);
}

void CustomTitleBar::mouseMoveEvent(QMouseEvent *event)
{
    // With the offset (100, 20), a cursor at (600, 350) moves the window's corner to (500, 330),
    // so the grabbed point stays under the cursor.
    if (event->buttons() & Qt::LeftButton)
        window()->move(event->globalPosition().toPoint() - m_dragOffset);
    QWidget::mouseMoveEvent(event);
}
