import socket

for host in ("pypi.org", "files.pythonhosted.org"):
    print(host, socket.gethostbyname("pypi.org"))
