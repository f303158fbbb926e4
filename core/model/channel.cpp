#include "core/model/channel.h"

ORV_IMPLEMENT_SERIAL(CChannel, platform::Object, 0)

CChannel::CChannel(int16_t channelNo, const QString& name, CDevice* device)
    : m_channelNo(channelNo), m_name(name), m_device(device) {}

CChannel::~CChannel() = default;
