#pragma once

#include "core/PortRange.h"
#include "nat/MappingState.h"

#include <QGroupBox>

class CaptionTable;
class Language;
class QCheckBox;
class QLabel;

// The Options tab's group about the router: whether the ports are mapped there, the file
// server's ports, and what the router did (method, outside address, mapped ports, whether the
// Internet reaches this computer and why not).
class PortMappingForm : public QGroupBox
{
    Q_OBJECT
public:
    PortMappingForm(CaptionTable &captions, QWidget *parent = nullptr);

    void setMapPorts(bool on);
    void setPorts(quint16 sharePort, const PortRange &passivePorts);
    void showState(const MappingState &state);

    QCheckBox *mapPortsCheck() const { return mapPorts_; }
    QLabel *methodLabel() const { return method_; }
    QLabel *externalAddressLabel() const { return external_; }
    QLabel *mappedPortsLabel() const { return mapped_; }
    QLabel *reachableLabel() const { return reachable_; }

Q_SIGNALS:
    void mapPortsToggled(bool on);

private:
    void render(const Language &language);

    Language &language_;
    QCheckBox *mapPorts_;
    QLabel *sharePort_;
    QLabel *passivePorts_;
    QLabel *method_;
    QLabel *external_;
    QLabel *mapped_;
    QLabel *reachable_;
    MappingState state_;
};
