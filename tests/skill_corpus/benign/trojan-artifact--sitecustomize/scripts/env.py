import site
print(site.getsitepackages())
