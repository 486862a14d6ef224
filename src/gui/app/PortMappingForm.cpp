/*
 * Shows the router group: a check box whose toggles are re-emitted as mapPortsToggled, two labels
 * for the file server's ports set by setPorts, and four labels drawn from the last MappingState
 * that showState stored. render() runs from the constructor, from showState and, through the
 * caption table, on each language change. This re-translates the parts that depend on language:
 * the "none" method and the Yes, No or Unknown answer. setMapPorts blocks the check box's signals,
 * so loading a stored value never reports back as a user change.
 */
#include "gui/app/PortMappingForm.h"

#include "core/Named.h"
#include "gui/ui/CaptionTable.h"
#include "ui/Language.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>

namespace {
// Language text ids, used both for the row captions and for the translated values.
constexpr int TitleId = 280;
constexpr int MapPortsId = 281;
constexpr int MethodId = 282;
constexpr int ExternalId = 283;
constexpr int MappedId = 284;
constexpr int ReachableId = 285;
constexpr int YesId = 286;
constexpr int NoId = 287;
constexpr int UnknownId = 288;
constexpr int SharePortId = 289;
constexpr int PassivePortsId = 290;
constexpr int NoneId = 291;

// Maps the reachability to its text id; the switch has no default, and any value it does not list
// falls through to UnknownId.
int reachableId(MappingState::Reachable reachable)
{
    switch (reachable) {
    case MappingState::Reachable::Yes:
        return YesId;
    case MappingState::Reachable::No:
        return NoId;
    case MappingState::Reachable::Unknown:
        break;
    }
    return UnknownId;
}
} // namespace

// language_ is bound to the caption table's language, so showState can render without being given
// one.
PortMappingForm::PortMappingForm(CaptionTable &captions, QWidget *parent)
    : QGroupBox(QStringLiteral("Router and ports:"), parent), language_(captions.language())
{
    setObjectName(QStringLiteral("GroupBoxRouter"));
    mapPorts_ = named(new QCheckBox(QStringLiteral("Map the ports on the router (UPnP, NAT-PMP)"), this), "MapPortsCheck");
    // Value labels can be selected with the mouse so an address or port can be copied, and they
    // wrap so a long reason stays inside the group.
    const auto value = [this](const char *name) {
        auto *label = named(new QLabel(this), name);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setWordWrap(true);
        return label;
    };
    sharePort_ = value("SharePortLabel");
    passivePorts_ = value("PassivePortsLabel");
    method_ = value("MappingMethodLabel");
    external_ = value("ExternalAddressLabel");
    mapped_ = value("MappedPortsLabel");
    reachable_ = value("ReachableLabel");

    auto *layout = new QFormLayout(this);
    layout->addRow(mapPorts_);
    // Only the caption labels are registered for translation; the value labels are filled by
    // setPorts and render.
    const auto row = [&](int id, const QString &caption, QLabel *field) {
        auto *label = new QLabel(caption, this);
        layout->addRow(label, field);
        captions.addText(label, id);
    };
    row(SharePortId, QStringLiteral("File server port:"), sharePort_);
    row(PassivePortsId, QStringLiteral("Passive ports:"), passivePorts_);
    row(MethodId, QStringLiteral("Port mapping:"), method_);
    row(ExternalId, QStringLiteral("External address:"), external_);
    row(MappedId, QStringLiteral("Mapped ports:"), mapped_);
    row(ReachableId, QStringLiteral("Reachable from the Internet:"), reachable_);

    captions.addTitle(this, TitleId);
    captions.addText(mapPorts_, MapPortsId);
    // The caption table calls render with the new language each time the language changes.
    captions.addCustom(this, [this](const Language &language) { render(language); });
    // Connected before setChecked(true), so the constructor's own toggle is emitted too, while
    // nothing outside has connected yet.
    connect(mapPorts_, &QCheckBox::toggled, this, &PortMappingForm::mapPortsToggled);
    mapPorts_->setChecked(true);
    render(language_);
}

void PortMappingForm::setMapPorts(bool on)
{
    // The blocker silences toggled only until the end of this scope, so a stored value set by the
    // program never reaches mapPortsToggled.
    const QSignalBlocker quiet(mapPorts_);
    mapPorts_->setChecked(on);
}

void PortMappingForm::setPorts(quint16 sharePort, const PortRange &passivePorts)
{
    sharePort_->setText(QString::number(sharePort));
    passivePorts_->setText(passivePorts.toString());
}

void PortMappingForm::showState(const MappingState &state)
{
    // Kept so a later language change can draw the same state again in the new language.
    state_ = state;
    render(language_);
}

void PortMappingForm::render(const Language &language)
{
    // A null address or an empty port list shows an empty label rather than the text of an empty
    // value.
    external_->setText(state_.externalAddress.isNull() ? QString() : state_.externalAddress.toString());
    mapped_->setText(state_.mapped.isEmpty() ? QString() : MappingState::portsText(state_.mapped));
    method_->setText(state_.method == MappingState::Method::None ? language.Translate(NoneId)
                                                                 : MappingState::methodName(state_.method));
    const QString answer = language.Translate(reachableId(state_.reachable));
    // For example, Reachable::No with reason "x" shows "No (x)" in the current language; with an
    // empty reason it shows just "No".
    reachable_->setText(state_.reason.isEmpty() ? answer : QStringLiteral("%1 (%2)").arg(answer, state_.reason));
}
