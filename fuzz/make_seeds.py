#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/ from the tests' fixtures
and golden frames. Run it again after a fixture changes; files found by fuzzing are kept beside
these under their own names."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def put(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def fixture_hex(path):
    with open(os.path.join(ROOT, path)) as f:
        return bytes.fromhex(''.join(f.read().split()))


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return data + bytes([crc & 0xFF, crc >> 8])


def cstring(text):
    units = text.encode('utf-16-le')
    return b'\xff\xfe\xff' + bytes([len(units) // 2]) + units


def bmp(width, height, pixels_bytes=None):
    stride = (width * 3 + 3) & ~3
    pixels = pixels_bytes if pixels_bytes is not None else bytes(stride * abs(height))
    header = b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
    return header + info + pixels


def png(width, height):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    raw = b''.join(b'\x00' + bytes(width * 3) for _ in range(height))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))


# The layout file: the tests' pages, the page whose tile edge is huge, and a 96-byte page whose
# picture header claims 8192 x 8192 pixels.
loaded = fixture_hex('tests/shell/layout/fixtures/layout_loaded.hex')
put('orv_fuzz_layout_file', 'layout', fixture_hex('tests/shell/layout/fixtures/layout.hex'))
put('orv_fuzz_layout_file', 'layout_loaded', loaded)
put('orv_fuzz_layout_file', 'layout_slack', fixture_hex('tests/shell/layout/fixtures/layout_slack.hex'))
put('orv_fuzz_layout_file', 'huge_tile_edge', loaded[:0xA4] + b'\x7f' + loaded[0xA5:])
huge_bmp = bmp(1, 1)
huge_bmp = huge_bmp[:18] + struct.pack('<ii', 8192, 8192) + huge_bmp[26:28] + struct.pack('<H', 32) + huge_bmp[30:]
small_page = loaded[:20] + b'\x00\x00' + struct.pack('<ii', 1, len(huge_bmp)) + huge_bmp + struct.pack('<ii', 800, 600)
assert len(small_page) == 96, len(small_page)
put('orv_fuzz_layout_file', 'huge_picture_header', small_page)

# Pictures.
put('orv_fuzz_picture', 'bmp_4x3', bmp(4, 3))
put('orv_fuzz_picture', 'bmp_top_down', bmp(2, -2))
put('orv_fuzz_picture', 'png_3x2', png(3, 2))
put('orv_fuzz_picture', 'bmp_huge_header', huge_bmp)

# Device replies: parser, address, first channel, channel count, then length-prefixed reads.
def reply(parser, address, first, count, *reads):
    out = bytes([parser, address, first, count])
    for r in reads:
        out += bytes([len(r)]) + r
    return out

qx530 = bytes.fromhex('01 03 16 FF 9C 02 58 00 EA 01 C8 FF FB 03 E8 00 00 00 00 00 00 00 00 00 80 50 62')
qx310 = bytes.fromhex('05 03 10 3F C0 00 00 40 20 00 00 C0 E8 00 00 00 00 00 00 4A 78')
qx530n = bytes.fromhex('03 03 16 41 AC 00 00 42 5D 00 00 C0 70 00 00 42 C7 00 00 41 40 00 00 42 40 62 F4')
qx2450w = b'#05+012.30-004.50+000.00+001.00+002.00+003.00+004.00+005.00\r\n'
qx520 = b'+NVn:0,1234,0,0258,FFF6\r\n'
qx530thc = b'#01+021.50+055.00+000.00+000.00+000.00+000.00+000.00+000.00\r\n'
qx530th = crc16(bytes([0x55, 0x01, 0x10] + [0] * 8 + [2, 0x00, 0xD7, 0x02, 0x29, 0xFF, 0x9C, 0x02, 0x58, 0x00, 7]))
relay = b'G1,2,21.5,55.0,22.5,56.0,0.0,0.0\r\n'
net310 = bytes([5, 0, 0, 0, 0, 3 + 16, 5, 3, 16]) + struct.pack('>ffff', 1.5, -1.5, 2.5, -1.5)
qx2450 = b'#03+021.50+022.50+023.50+024.50+025.50+026.50+027.50+028.50\r'
seeds = {
    'qx310_serial': reply(0, 5, 0, 2, qx310),
    'qx310_serial_split': reply(0, 5, 0, 2, qx310[:7], qx310[7:]),
    'qx530_th': reply(1, 1, 0, 3, qx530),
    'qx530_th_n': reply(2, 3, 0, 3, qx530n),
    'qx2450': reply(3, 3, 0, 8, qx2450),
    'qx2450w': reply(4, 5, 0, 8, qx2450w),
    'qx520th': reply(5, 1, 0, 1, qx520),
    'qx530thc': reply(6, 1, 0, 8, qx530thc),
    'qx530th': reply(7, 7, 0, 2, qx530th),
    'qx310_network': reply(8, 5, 2, 2, net310),
    'qx530_g_relay': reply(9, 1, 0, 3, relay[:10], relay[10:]),
}
for name, data in seeds.items():
    put('orv_fuzz_device_reply', name, data)

# The modem: prompt flag, phone length, phone, then length-prefixed reads.
def modem(prompt, phone, *reads):
    out = bytes([prompt, len(phone)]) + phone
    for r in reads:
        out += bytes([len(r)]) + r
    return out

put('orv_fuzz_modem_reply', 'ok', modem(0, b'', b'AT+CMGF=1\r\r\nOK\r\n'))
put('orv_fuzz_modem_reply', 'prompt', modem(1, b'13800138000', b'AT+CMGS="13800138000"\r\r\n', b'> '))
put('orv_fuzz_modem_reply', 'error', modem(0, b'13800138000', b'\r\n+CMS ERROR: 13800138000\r\n'))
put('orv_fuzz_modem_reply', 'busy_split', modem(0, b'10086', b'\r\nBU', b'SY\r\n'))

# database.ini and the MySQL connection text.
put('orv_fuzz_database_ini', 'sqlite', b'\r\n')
put('orv_fuzz_database_ini', 'mysql', b'mysql\r\n127.0.0.1;orvalis;secret;orvalis;3306\r\n')
put('orv_fuzz_database_ini', 'mysql_split', b'MYSQL\n127.0.0.1;orvalis;\nsecret;orvalis;99999;extra\n')
put('orv_fuzz_database_ini', 'sqlserver', b'SQLSERVER\r\nDRIVER={FreeTDS};SERVER=127.0.0.1;UID=sa;PWD=x\r\n')

# Statement texts.
put('orv_fuzz_sql_text', 'insert', b"insert into history values(?, ?, '?', \"?\", `?`) -- ?\n")
put('orv_fuzz_sql_text', 'comments', b"/* ? */ select /*! into */ a -- x\n from t where b = ? # c\n")
put('orv_fuzz_sql_text', 'numbers', b"  -12.5e3xyz")
put('orv_fuzz_sql_text', 'quotes', b"select 'it''s', 'a\\'b', ? from t;")

# The profile.
put('orv_fuzz_profile', 'warn', b'[ConnectSetWarn]\nCom=3\nBaud=9600\nMsgWarn=1\nNoteTime=-5\nMsgWarnDelay=200\n'
    b'EablePhoneNum1=1\nStringPhoneNum1=13800138000\n[DeviceRepairSetting]\nRepairInterval=2147483647\nURL=http://x/\n')
put('orv_fuzz_profile', 'curves', b'[CurveParam]\nXBigAxisNum=2147483647\nYBigAxisNum=5\nUpRange=1e39\nDownRange=nan\n'
    b'colorBk=16448250\n[CurveParamHistory]\nIsLongTime=1\n')
put('orv_fuzz_profile', 'others', b'[UpLoadSet]\nUpLoadPort=-1\nUpLoadInterval=0\nUpLoadPassword=abc\n[Settings]\n'
    b'CodePage=GBK\n[Workspace]\nLayout=00ff10\n[SerialPorts]\nCOM1=/dev/ttyS0\n')

# The CSV imports.
put('orv_fuzz_csv_record', 'readings', '库区,设备,通道,时间,温度,湿度\n一号库,"冷柜,A",通道1,2024/1/2 3:04:05,1.5,2.5,30,40,-10,-20,80,90,20,10\r\n'.encode('gbk'))
put('orv_fuzz_csv_record', 'alarms', '标题\n一号库,冷柜,通道1,2024-02-30 03-04-05,1,2,3,4,5,备注,"多,余"\n\n'.encode('gbk'))
put('orv_fuzz_readings_csv', 'recorder', b'time,x,t1,h1,t2,h2\n2024-01-02 03:04:05,0,1.5,2.5,3.5,4.5\r\n'
    b'2024/01/02 03/05/05,0,1.6,2.6,3.6,4.6\r\n')
put('orv_fuzz_readings_csv', 'short_lines', b'h\n,\n2024-13-40 25:61:61,1\n')

# History files to import: an enciphered file of the tests and plain rows (the target enciphers them).
with open(os.path.join(HERE, 'corpus', 'orv_fuzz_qvd_reader', 'one_empty_cell'), 'rb') as f:
    put('orv_fuzz_history_file', 'one_empty_cell', f.read())
put('orv_fuzz_history_file', 'plain_rows', '库区\t设备\t通道\t时间\t温度\t湿度\n'.encode('gbk') + bytes(16))

# Client requests: code, then the fields of the code.
def i32(v):
    return struct.pack('<i', v)

put('orv_fuzz_client_request', 'login', i32(7) + cstring('admin') + cstring('secret'))
put('orv_fuzz_client_request', 'sql', i32(6) + cstring('select * from history'))
put('orv_fuzz_client_request', 'layout', i32(8) + cstring('一号库') + i32(1))
put('orv_fuzz_client_request', 'background', i32(9) + cstring('一号库'))
put('orv_fuzz_client_request', 'columns', i32(33) + cstring('select a, b from t') + i32(2))
put('orv_fuzz_client_request', 'ansi_text', i32(6) + b'\x05hello')
