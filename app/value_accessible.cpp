#include "app/value_accessible.h"

#include <QAccessibleWidget>
#include <QLabel>

#include "app/gauge.h"

namespace tessaly::app {
namespace {

const char* const kShowsValue = "tessalyShowsValue";

// A label whose text is a value: its name stays, its text is its description and value.
class ValueLabelAccessible : public QAccessibleWidget {
  public:
    explicit ValueLabelAccessible(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        const auto* label = static_cast<const QLabel*>(object());
        switch (kind) {
            case QAccessible::Description:
            case QAccessible::Value:
                return label->text();
            case QAccessible::Name: {
                const QString name = label->accessibleName();
                return name.isEmpty() ? label->text() : name;
            }
            default:
                return QAccessibleWidget::text(kind);
        }
    }
};

// A gauge as a progress bar with its value, range and percentage.
class GaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit GaugeAccessible(Gauge* gauge) : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value || kind == QAccessible::Description) {
            return QStringLiteral("%1%").arg(gauge()->percentDone());
        }
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return gauge()->progress(); }
    void setCurrentValue(const QVariant&) override {}  // read-only
    QVariant maximumValue() const override { return gauge()->maxValue(); }
    QVariant minimumValue() const override { return gauge()->minValue(); }
    QVariant minimumStepSize() const override { return 1; }

  private:
    Gauge* gauge() const { return static_cast<Gauge*>(object()); }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    if (auto* gauge = qobject_cast<Gauge*>(object);
        gauge != nullptr && className == QLatin1String(Gauge::staticMetaObject.className())) {
        return new GaugeAccessible(gauge);
    }
    if (auto* label = qobject_cast<QLabel*>(object); label != nullptr &&
                                                     label->property(kShowsValue).toBool() &&
                                                     className == QLatin1String("QLabel")) {
        return new ValueLabelAccessible(label);
    }
    return nullptr;
}

void InstallFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

// An interface made before the object was marked is dropped, so that the next query makes the
// right one. Qt makes one as soon as a text or name changes while assistive technology listens,
// which it does from the start under a screen reader: setupUi's texts come first.
template <typename Wanted>
void DropOtherInterface(QObject& object) {
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&object);
        made != nullptr && dynamic_cast<Wanted*>(made) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

}  // namespace

void ShowsValue(QLabel& label) {
    InstallFactory();
    label.setProperty(kShowsValue, true);
    DropOtherInterface<ValueLabelAccessible>(label);
}

void ShowsProgress(Gauge& gauge) {
    InstallFactory();
    DropOtherInterface<GaugeAccessible>(gauge);
}

}  // namespace tessaly::app
