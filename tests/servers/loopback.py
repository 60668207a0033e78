"""The accept loop the scripted FTP test servers share."""
import socket
import threading


def serve_forever(port, serve, *extra):
    """Listens on 127.0.0.1:port and calls serve(conn, *extra) in a thread per connection.

    With port 0 the system picks the port; the tests read it from the line
    "PORT <n>" written first.
    """
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,) + extra, daemon=True).start()
