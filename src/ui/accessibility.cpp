#include "accessibility.h"

#include "state/app_state.h"
#include "ui/controls/elided_label.h"
#include "ui/controls/form_header.h"
#include "ui/controls/icon_buttons.h"
#include "ui/controls/my_button.h"
#include "ui/dialogs/change_location_dialog.h"
#include "ui/dialogs/form_dialog.h"
#include "ui/pages/key_page.h"
#include "ui/widgets/blocking_overlay.h"
#include "ui/widgets/key_card.h"
#include "ui/widgets/my_tab_bar_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace tovra {

namespace {

// Line breaks of a drawn caption are layout, not speech.
QString spoken(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
}

// The texts of the shown labels under `root`, in reading order.
QString labelTexts(const QWidget *root)
{
    QStringList parts;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisibleTo(root->window()) && !label->text().isEmpty())
            parts << spoken(label->text());
    }
    for (const ElidedLabel *label : root->findChildren<ElidedLabel *>()) {
        if (label->isVisibleTo(root->window()) && !label->text().isEmpty())
            parts << spoken(label->text());
    }
    return parts.join(QStringLiteral(". "));
}

// A painted push control: a button, a tab of the bottom bar, or one choice
// of a group (the order of the locations, the settings' radio rows).
class PushControlAccessible : public QAccessibleWidget {
public:
    explicit PushControlAccessible(PushControl *control) : QAccessibleWidget(control, roleOf(control)) {}

    PushControl *control() const { return static_cast<PushControl *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        if (!control()->accessibleName().isEmpty())
            return control()->accessibleName();
        return spoken(control()->label());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.pressed = control()->isPressed();
        if (const auto *b = qobject_cast<const MyButton *>(control()))
            s.busy = b->isLoading();
        if (const std::optional<bool> chosen = control()->selection()) {
            s.checkable = true;
            s.checked = *chosen;
            s.selectable = true;
            s.selected = *chosen;
        }
        return s;
    }

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        if (name == pressAction()) {
            if (control()->acceptsActivation())
                control()->activate();
        }
        else
            QAccessibleWidget::doAction(name);
    }

private:
    static QAccessible::Role roleOf(const PushControl *c)
    {
        if (!c->selection())
            return QAccessible::Button;
        return qobject_cast<const MyTabBarButton *>(c) ? QAccessible::PageTab : QAccessible::RadioButton;
    }
};

// The key card: a group named by the key's title; its status line (the
// server address or "disconnected") and the masking line are its
// description, read after the name.
class KeyCardAccessible : public QAccessibleWidget {
public:
    explicit KeyCardAccessible(KeyCardNew *card) : QAccessibleWidget(card, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override
    {
        const auto *card = static_cast<const KeyCardNew *>(widget());
        switch (t) {
        case QAccessible::Name:
            return card->shownTitle();
        case QAccessible::Description:
        case QAccessible::Value:
            return card->shownStatus();
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

// A framed dialog: its title names it, its message describes it.
class DialogAccessible : public QAccessibleWidget {
public:
    explicit DialogAccessible(FormDialog *dialog) : QAccessibleWidget(dialog, QAccessible::Dialog) {}

    QString text(QAccessible::Text t) const override
    {
        const auto *dialog = static_cast<const FormDialog *>(widget());
        if (t == QAccessible::Name)
            return dialog->header()->titleLabel()->text();
        if (t == QAccessible::Description) {
            if (const auto *message = dialog->findChild<QLabel *>(QStringLiteral("dialogMessage")))
                return message->text();
            return {};
        }
        return QAccessibleWidget::text(t);
    }
};

// A blocking layer takes the focus while it is shown: it reads out what it
// says ("Connecting...", the dialog it carries).
class OverlayAccessible : public QAccessibleWidget {
public:
    explicit OverlayAccessible(BlockingOverlay *overlay) : QAccessibleWidget(overlay, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text t) const override
    {
        const auto *overlay = static_cast<const BlockingOverlay *>(widget());
        // A layer that carries a dialog reads the dialog's title and message.
        QAccessibleInterface *content =
            overlay->centredContent() ? QAccessible::queryAccessibleInterface(overlay->centredContent()) : nullptr;
        if (t == QAccessible::Name) {
            if (!widget()->accessibleName().isEmpty())
                return widget()->accessibleName();
            return content ? content->text(QAccessible::Name) : labelTexts(widget());
        }
        if (t == QAccessible::Description && content)
            return content->text(QAccessible::Description);
        return QAccessibleWidget::text(t);
    }
};

// A painted one-line text.
class ElidedLabelAccessible : public QAccessibleWidget {
public:
    explicit ElidedLabelAccessible(ElidedLabel *label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const ElidedLabel *>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// An entry box that takes the focus by itself around its text field (the
// add-key page's boxes, the picker's search): named by what it asks for,
// its value the text typed, its description the outcome of the key's
// recognition when there is one, else the hint it shows ("*required").
class EntryBoxAccessible : public QAccessibleWidget {
public:
    EntryBoxAccessible(QWidget *box, QLineEdit *field) : QAccessibleWidget(box, QAccessible::EditableText), m_field(field)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Value:
            return m_field ? m_field->text() : QString();
        case QAccessible::Description:
            if (!widget()->accessibleDescription().isEmpty())
                return widget()->accessibleDescription();
            if (const auto *box = qobject_cast<const KeyTextBox *>(widget()))
                return box->hint();
            return QAccessibleWidget::text(t);
        default:
            return QAccessibleWidget::text(t);
        }
    }

private:
    QPointer<QLineEdit> m_field;
};

QAccessibleInterface *paintedControlFactory(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *w = static_cast<QWidget *>(object);
    if (auto *c = qobject_cast<PushControl *>(w))
        return new PushControlAccessible(c);
    if (auto *card = qobject_cast<KeyCardNew *>(w))
        return new KeyCardAccessible(card);
    if (auto *dialog = qobject_cast<FormDialog *>(w))
        return new DialogAccessible(dialog);
    if (auto *overlay = qobject_cast<BlockingOverlay *>(w))
        return new OverlayAccessible(overlay);
    if (auto *label = qobject_cast<ElidedLabel *>(w))
        return new ElidedLabelAccessible(label);
    if (auto *box = qobject_cast<KeyTextBox *>(w))
        return new EntryBoxAccessible(box, box->field());
    if (auto *search = qobject_cast<LocationSearchField *>(w))
        return new EntryBoxAccessible(search, search->edit());
    return nullptr;
}

} // namespace

void installAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(&paintedControlFactory);
        return true;
    }();
    (void)installed;
}

void speakAs(QWidget *widget, const AppState &appState, const QString &key)
{
    const auto apply = [widget, &appState, key] {
        const QString name = spoken(appState.text(key));
        if (widget->accessibleName() != name)
            widget->setAccessibleName(name);
    };
    apply();
    QObject::connect(&appState, &AppState::changed, widget, apply);
}

void describeAs(QWidget *widget, const QString &text)
{
    if (widget->accessibleDescription() != text)
        widget->setAccessibleDescription(text);
}

void nameChanged(QWidget *widget)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent name(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&name);
}

void checkedChanged(QWidget *widget)
{
    if (!QAccessible::isActive())
        return;
    QAccessible::State changed;
    changed.checked = true;
    changed.selected = true;
    QAccessibleStateChangeEvent e(widget, changed);
    QAccessible::updateAccessibility(&e);
}

void announce(QWidget *widget)
{
    if (!QAccessible::isActive())
        return;
    for (const QAccessible::Event type : {QAccessible::NameChanged, QAccessible::DescriptionChanged, QAccessible::Alert}) {
        QAccessibleEvent e(widget, type);
        QAccessible::updateAccessibility(&e);
    }
}

} // namespace tovra
