/* Linkhub: the communication server of the device family's programs.
 *
 * A program describes each consumer of device data as a listener (a CListener of its own) and
 * registers it with LHAddListener. The library opens one server per serial port (COM<n>) or per
 * TCP host and port, shares it between all listeners with the same settings, and either polls the
 * listeners in turn (request mode: sends each listener's request at its interval and hands the
 * reply to it) or hands pushed data to every listener (push mode). Received bytes reach a listener
 * through OnReceive, called on a worker thread of the library.
 *
 * Listeners stay owned by the program and must stay valid until they are removed. The library's
 * functions are meant to be called from one thread of the program; a call from inside OnReceive is
 * refused (LHAddListener and LHGetListenerCount give 0, the others do nothing). Serial port COM<n>
 * is the device named by the environment variable LINKHUB_COM<n>, by default /dev/ttyS<n-1>.
 * Failures to open a port or to connect are reported on standard error (UTF-8).
 */
#ifndef LINKHUB_LINKHUB_H
#define LINKHUB_LINKHUB_H

#if defined(__GNUC__)
#define LINKHUB_API __attribute__((visibility("default")))
#else
#define LINKHUB_API
#endif

#ifdef __cplusplus

#include <string>

/* A consumer of device data, implemented by the program. The library only calls it. */
class CListener {
 public:
  virtual ~CListener() {}

  /* true: a serial-port listener; false: a TCP one. */
  virtual bool IsSerialPort() = 0;
  /* true: the server polls (sends the request and waits for the reply); false: it only receives
   * pushed data. The first listener of a server decides its mode. */
  virtual bool IsRequestMode() = 0;
  /* Serial port number (only the low byte is used). */
  virtual int GetComPort() = 0;
  virtual unsigned long GetBaudRate() = 0;
  /* TCP port. */
  virtual unsigned short GetNetPort() = 0;
  /* Host name or dotted address (UTF-8), compared as text: a name and its address are two servers. */
  virtual std::string GetHostAddress() = 0;
  /* Milliseconds between two requests of this listener. */
  virtual unsigned long GetPollInterval() = 0;
  /* The request bytes; they must stay valid until the next call of either function. */
  virtual const unsigned char* GetRequestData() = 0;
  virtual unsigned short GetRequestLength() = 0;
  /* true: a reply is complete as soon as GetReplyLength bytes have arrived; otherwise the reply is
   * what arrives within 100 ms of the request. */
  virtual bool IsReplyLengthFixed() = 0;
  virtual unsigned short GetReplyLength() = 0;
  /* The bytes received for this listener, on a worker thread of the library. */
  virtual void OnReceive(const unsigned char* data, int count) = 0;
};

extern "C" {
#else
typedef struct CListener CListener;
#endif

/* Registers the listener: 1 added, 0 refused (port not opened, connection failed, listener already
 * registered, or settings that differ from those of the server it would share). */
LINKHUB_API int LHAddListener(CListener* listener);
/* The number of servers (not listeners). */
LINKHUB_API int LHGetListenerCount(void);
/* Removes every listener and closes every server; the listeners are not told. */
LINKHUB_API void LHRemoveAllListener(void);
/* Removes the listener; its server is closed with its last listener. */
LINKHUB_API void LHRemoveListener(CListener* listener);

#ifdef __cplusplus
}
#endif

#endif /* LINKHUB_LINKHUB_H */
