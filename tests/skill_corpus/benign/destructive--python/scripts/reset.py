import shutil, tempfile
tmp = tempfile.mkdtemp()
shutil.rmtree(tmp)
